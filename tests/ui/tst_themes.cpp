/*
 * Checks the light and dark themes at three levels: the theme constants with their colours and
 * style sheets, the ThemeManager that picks one of them by name and derives a palette from it, and
 * the MainWindow that applies the choice and stores it. Qt Test calls init before every test row,
 * so a theme stored by one test does not decide how the next one starts. Which theme is in use is
 * told by the address of LightTheme or DarkTheme, not by comparing contents. The application's
 * style sheet and palette belong to the process and not to a window.
 */
#include "ui_test_support.h"

#include "files/platform_utils.h"
#include "shell/file_browser.h"
#include "shell/main_window.h"
#include "theme/theme_manager.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

using namespace kestrune;
using namespace kestrune_test;

class TestThemes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void colour_fields_are_hex_data();
    void colour_fields_are_hex();
    void themes_differ_only_where_they_should();
    void manager_names_and_toggling_data();
    void manager_names_and_toggling();
    void palette_follows_the_theme_data();
    void palette_follows_the_theme();
    void style_sheets_carry_the_theme_rules();
    void window_applies_and_stores_the_theme();
    void first_start_is_light();
};

void TestThemes::init()
{
    wipe_private_home();
}

void TestThemes::colour_fields_are_hex_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestThemes::colour_fields_are_hex()
{
    QFETCH(bool, dark);
    const Theme& theme = dark ? DarkTheme : LightTheme;
    // Lowercase and six digits are required: "#1e1e1e" matches, "#1E1E1E" and "#fff" do not.
    const QRegularExpression form(QStringLiteral("^#[0-9a-f]{6}$"));
    const auto fields = theme.color_fields();
    // The exact count keeps the loop below from passing on an empty or shortened list; it has to
    // change whenever a colour joins or leaves color_fields().
    QCOMPARE(fields.size(), std::size_t(18));
    for (const auto& [name, value] : fields) {
        QVERIFY2(form.match(value).hasMatch(), qPrintable(QString::fromLatin1(name) + QStringLiteral(" = ") + value));
    }
    QCOMPARE(theme.is_dark(), dark);
}

void TestThemes::themes_differ_only_where_they_should()
{
    QCOMPARE(LightTheme.accent_color, DarkTheme.accent_color);
    QCOMPARE(LightTheme.bg_color, QStringLiteral("#ffffff"));
    QCOMPARE(DarkTheme.bg_color, QStringLiteral("#1e1e1e"));
    QCOMPARE(DarkTheme.user_bubble_bg, QStringLiteral("#004b72"));
    // Two distinct objects are a precondition of the address comparisons in the other tests.
    QVERIFY(&LightTheme != &DarkTheme);
}

void TestThemes::manager_names_and_toggling_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("start_dark");
    QTest::addColumn<QString>("after_toggle");
    QTest::newRow("light") << "light" << false << "dark";
    QTest::newRow("dark") << "dark" << true << "light";
    // Names are matched exactly. "Dark" is kept as the current name but is served the light theme,
    // so toggling it leads to "dark", just as it does from "light" or an empty name.
    QTest::newRow("capitalised") << "Dark" << false << "dark";
    QTest::newRow("empty") << "" << false << "dark";
}

void TestThemes::manager_names_and_toggling()
{
    QFETCH(QString, start);
    QFETCH(bool, start_dark);
    QFETCH(QString, after_toggle);
    ThemeManager manager;
    QCOMPARE(manager.current_theme, QStringLiteral("light"));
    manager.set_theme(start);
    QCOMPARE(manager.current_theme, start);
    QCOMPARE(&manager.get_theme(), start_dark ? &DarkTheme : &LightTheme);
    const Theme& toggled = manager.toggle_theme();
    QCOMPARE(manager.current_theme, after_toggle);
    // The reference returned by toggling must be the very object get_theme() hands out, not an
    // equal copy.
    QCOMPARE(&toggled, &manager.get_theme());
    // Two more toggles have to come back to the same name: from "Dark" the sequence is "dark",
    // "light", "dark". An odd starting name is therefore gone after the first toggle.
    manager.toggle_theme();
    manager.toggle_theme();
    QCOMPARE(manager.current_theme, after_toggle);
}

void TestThemes::palette_follows_the_theme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestThemes::palette_follows_the_theme()
{
    QFETCH(bool, dark);
    ThemeManager manager;
    manager.set_theme(dark ? ThemeManager::DARK : ThemeManager::LIGHT);
    const Theme& theme = manager.get_theme();
    const QPalette palette = manager.get_palette();
    QCOMPARE(palette.color(QPalette::Active, QPalette::Window), QColor(theme.bg_color));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Text), QColor(theme.primary_text));
    QCOMPARE(palette.color(QPalette::Active, QPalette::AlternateBase), QColor(theme.sidebar_bg));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor(theme.accent_color));
    QCOMPARE(palette.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::white));
    // Read from the Inactive group on purpose, so a palette that sets its colours for the active
    // window alone fails here.
    QCOMPARE(palette.color(QPalette::Inactive, QPalette::Link), QColor(theme.accent_color));
    // Disabled text takes the secondary colour in all three text roles, since plain text, labels
    // and buttons each read a different one.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        QCOMPARE(palette.color(QPalette::Disabled, role), QColor(theme.secondary_text));
    }
}

void TestThemes::style_sheets_carry_the_theme_rules()
{
    // These are literal substring checks, so the spacing and property order inside a rule count as
    // well as the colours.
    QVERIFY(LightTheme.qss.contains(QStringLiteral("QTableView { background-color: #ffffff; gridline-color: #e0e0e0;")));
    QVERIFY(DarkTheme.qss.contains(QStringLiteral("QTableView { background-color: #1e1e1e; gridline-color: #333333;")));
    QVERIFY(LightTheme.qss.contains(QStringLiteral("QPushButton:hover { background-color: #005a9e; }")));
    QVERIFY(DarkTheme.qss.contains(QStringLiteral("QPushButton:hover { background-color: #0086f1; }")));
    QVERIFY(!LightTheme.qss.contains(QStringLiteral("QProgressDialog")));
    QVERIFY(DarkTheme.qss.contains(QStringLiteral("QProgressDialog")));
    QVERIFY(!LightTheme.qss.contains(QStringLiteral("QTableView::indicator")));
    QVERIFY(DarkTheme.qss.contains(QStringLiteral("QTableView::indicator { width: 14px; height: 14px;")));
    // An unticked check box needs its own square to show on the dark background.
    QVERIFY(!LightTheme.qss.contains(QStringLiteral("QCheckBox::indicator")));
    QVERIFY(DarkTheme.qss.contains(QStringLiteral("QCheckBox::indicator { width: 14px; height: 14px; border: 2px solid #888888;")));
    // The check-mark image is added only to the application-wide copy.
    for (const Theme* theme : {&LightTheme, &DarkTheme}) {
        QVERIFY(!theme->qss.contains(QStringLiteral("image:")));
        // Looks for a leftover "{accent_color}" placeholder, which would mean the colour was not
        // filled in when the sheet was built.
        QVERIFY(!theme->qss.contains(QLatin1Char('{') + QStringLiteral("accent_color")));
        // An unbalanced brace can make Qt reject the whole style sheet, so the opening and closing
        // ones must be equal in number.
        QCOMPARE(theme->qss.count(QLatin1Char('{')), theme->qss.count(QLatin1Char('}')));
    }
    // The path contains a space, which shows that the rule puts the url in quotes.
    const QString rule = checkmark_indicator_rule(QStringLiteral("/opt/Kestrune App/assets/checkmark.svg"));
    QVERIFY(rule.contains(
        QStringLiteral("QTableView::indicator:checked { image: url(\"/opt/Kestrune App/assets/checkmark.svg\"); }")));
    QVERIFY(rule.contains(
        QStringLiteral("QCheckBox::indicator:checked { image: url(\"/opt/Kestrune App/assets/checkmark.svg\"); }")));
}

void TestThemes::window_applies_and_stores_the_theme()
{
    MainWindow window;
    QCOMPARE(window.theme_manager.current_theme, QStringLiteral("light"));
    QCOMPARE(qApp->styleSheet(), LightTheme.qss);
    QCOMPARE(window.file_browser->theme_btn->text(), QStringLiteral("🌙 Switch to Dark"));
    QCOMPARE(window.conversation_table->styleSheet(), LightTheme.qss);

    QTest::mouseClick(window.file_browser->theme_btn, Qt::LeftButton);
    QCOMPARE(window.theme_manager.current_theme, QStringLiteral("dark"));
    QCOMPARE(get_settings()->value(QStringLiteral("last_theme")).toString(), QStringLiteral("dark"));
    const QString app_sheet = qApp->styleSheet();
    // Only a prefix match is possible here, because the check-mark rule follows the theme's own
    // sheet. The light theme gets no such rule, so its sheet is compared whole.
    QVERIFY(app_sheet.startsWith(DarkTheme.qss));
    const QString checkmark = QString::fromStdString(get_resource_path("assets/checkmark.svg"));
    QVERIFY(checkmark.endsWith(QStringLiteral("/assets/checkmark.svg")));
    QVERIFY(app_sheet.contains(QStringLiteral("QTableView::indicator:checked { image: url(\"%1\"); }").arg(checkmark)));
    QCOMPARE(qApp->palette().color(QPalette::Window), QColor(DarkTheme.bg_color));
    QCOMPARE(window.file_browser->theme_btn->text(), QStringLiteral("☀ Switch to Light"));
    QCOMPARE(window.conversation_table->styleSheet(), DarkTheme.qss);
    QCOMPARE(window.file_browser->styleSheet(), DarkTheme.qss);

    // Calling the method directly must store and apply the theme just as the button click did.
    window.toggle_theme();
    QCOMPARE(get_settings()->value(QStringLiteral("last_theme")).toString(), QStringLiteral("light"));
    QCOMPARE(qApp->styleSheet(), LightTheme.qss);
    QVERIFY(!qApp->styleSheet().contains(QStringLiteral("image:")));

    // The next window starts with the stored theme.
    window.toggle_theme();
    // Built while the first window still exists, so the stored value has to be readable as soon as
    // the toggle returns, not only after a window closes.
    MainWindow next;
    QCOMPARE(next.theme_manager.current_theme, QStringLiteral("dark"));
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("checkmark.svg")));
}

void TestThemes::first_start_is_light()
{
    {
        // The handle is confined to this block, so it is not held while the window reads the
        // setting.
        const auto settings = get_settings();
        settings->setValue(QStringLiteral("last_theme"), QStringLiteral("Dark"));
    }
    MainWindow window;
    // The stored name is taken over unchanged and only the lookup falls back to light. The
    // following toggle then replaces it in the settings with the exact name "dark".
    QCOMPARE(window.theme_manager.current_theme, QStringLiteral("Dark"));
    QCOMPARE(&window.theme_manager.get_theme(), &LightTheme);
    window.toggle_theme();
    QCOMPARE(get_settings()->value(QStringLiteral("last_theme")).toString(), QStringLiteral("dark"));
}

// Q_OBJECT in a .cpp file needs the generated .moc included after the class, or the test does not
// link.
KESTRUNE_UI_TEST_MAIN(TestThemes)
#include "tst_themes.moc"
