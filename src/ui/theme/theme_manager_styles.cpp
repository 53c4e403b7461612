// The colour values of the two themes and the widget style sheet built from them.

#include "theme/theme_manager.h"

#include <QStringList>

namespace kestrune {

namespace {

// A whole declaration, with property name and closing semicolon, so a rule writes just {fonts}. It
// must stay above LightTheme and DarkTheme: their initialisers read it through build_qss, and
// objects in one source file are initialised from top to bottom.
const QString FONT_FAMILIES = QStringLiteral(
    "font-family: \"Ubuntu\", \"Liberation Sans\", \"DejaVu Sans\", \"Arial\", "
    "\"Noto Sans CJK SC\", \"Noto Sans CJK JP\", \"Noto Sans CJK KR\", \"Noto Sans CJK TC\", sans-serif, "
    "\"Noto Color Emoji\", \"Apple Color Emoji\", \"Segoe UI Emoji\", \"Segoe UI Symbol\";");

// Replaces each {name} in `rules` by the value given for it.
QString fill(QString rules, const std::vector<std::pair<QString, QString>>& values)
{
    // The pairs are applied one after another, so a value that itself held a later {name} would be
    // expanded too. The braces of the style rules survive because a space follows the opening one:
    // "{ color" never equals "{bg_color}". A name without a pair stays in the text as it is, and
    // Qt would then meet it as broken style syntax.
    for (const auto& [name, value] : values) {
        rules.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    }
    return rules;
}

// Joins the rules as templates first and fills the names in at the end. The flag decides between
// the two themes wherever a value is no field of the record, and it also adds some rules for the
// dark theme alone.
QString build_qss(const Theme& t, bool dark)
{
    // Rules whose values differ between the themes take them from here.
    const QString text_rule = dark ? QStringLiteral("color: {primary_text};") : QString();
    // The names up to border_color come straight from the record. Below the fonts, each value is
    // chosen by the flag, at times from a field: scroll_bg is the sidebar colour #252526 in the
    // dark theme and the fixed #f0f0f0 in the light one. A new {name} in a rule needs its pair
    // here.
    const std::vector<std::pair<QString, QString>> values = {
        {QStringLiteral("bg_color"), t.bg_color},
        {QStringLiteral("sidebar_bg"), t.sidebar_bg},
        {QStringLiteral("primary_text"), t.primary_text},
        {QStringLiteral("secondary_text"), t.secondary_text},
        {QStringLiteral("accent_color"), t.accent_color},
        {QStringLiteral("border_color"), t.border_color},
        {QStringLiteral("fonts"), FONT_FAMILIES},
        {QStringLiteral("button_hover"), dark ? QStringLiteral("#0086f1") : QStringLiteral("#005a9e")},
        {QStringLiteral("button_disabled_bg"), dark ? QStringLiteral("#444444") : QStringLiteral("#cccccc")},
        {QStringLiteral("button_disabled_text"), dark ? QStringLiteral("#777777") : QStringLiteral("#888888")},
        {QStringLiteral("scroll_bg"), dark ? t.sidebar_bg : QStringLiteral("#f0f0f0")},
        {QStringLiteral("scroll_handle"), dark ? QStringLiteral("#444444") : QStringLiteral("#cdcdcd")},
        {QStringLiteral("scroll_handle_hover"), dark ? QStringLiteral("#555555") : QStringLiteral("#a6a6a6")},
        {QStringLiteral("menu_border"), dark ? QStringLiteral("#888888") : t.secondary_text},
        {QStringLiteral("tab_bg"), dark ? QStringLiteral("#1a1a1a") : QStringLiteral("#e6e6e6")},
        {QStringLiteral("tab_text"), dark ? QStringLiteral("#777777") : t.secondary_text},
        {QStringLiteral("tab_hover"), dark ? QStringLiteral("#1a1a1a") : QStringLiteral("#d0d0d0")},
    };

    QString rules;
    rules += QStringLiteral("QMainWindow { background-color: {bg_color}; color: {primary_text}; }\n");
    rules += QStringLiteral("QPlainTextEdit { background-color: {bg_color}; }\n");
    // text_rule is empty for the light theme, so there the rule sets no text colour. For the dark
    // theme it brings in {primary_text}, which is still a template at this point and is filled at
    // the end.
    rules += QStringLiteral("QTreeView { background-color: {sidebar_bg}; border-right: 1px solid {border_color}; ")
             + text_rule + QStringLiteral(" }\n");
    rules += QStringLiteral(
                 "QTableView { background-color: {bg_color}; gridline-color: {border_color}; "
                 "selection-background-color: transparent; outline: 0; ")
             + text_rule + QStringLiteral(" }\n");
    // Together with the transparent selection colour above and the focus rule below, this keeps
    // the style sheet from painting a highlight over a cell's background.
    rules += QStringLiteral(
        "QTableView::item:hover:!selected, QTableView::item:selected:hover { background-color: transparent; }\n");
    rules += QStringLiteral("QTableView::item:focus { background-color: transparent; border: none; }\n");
    rules += QStringLiteral(
                 "QHeaderView::section { background-color: {sidebar_bg}; padding: 4px; "
                 "border: 1px solid {border_color}; ")
             + text_rule + QStringLiteral(" }\n");
    rules += QStringLiteral(
        "QLineEdit { background-color: {sidebar_bg}; color: {primary_text}; padding: 5px; "
        "border: 1px solid {border_color}; border-radius: 4px; }\n");
    rules += QStringLiteral(
        "QPushButton { padding: 5px 15px; background-color: {accent_color}; color: white; "
        "border-radius: 4px; font-weight: bold; {fonts} }\n");
    rules += QStringLiteral("QPushButton:hover { background-color: {button_hover}; }\n");
    // Hover and disabled weigh the same in the cascade, so the later rule wins; keep this one
    // after the hover rule.
    rules += QStringLiteral(
        "QPushButton:disabled { background-color: {button_disabled_bg}; color: {button_disabled_text}; }\n");
    rules += QStringLiteral("QLabel { color: {primary_text}; {fonts} }\n");
    // The object name outranks the plain QLabel rule for colour, while the font families still
    // come from that rule because they are not set here.
    rules += QStringLiteral("QLabel#filenameLabel { color: {secondary_text}; font-weight: bold; font-size: 13px; }\n");
    if (dark) {
        rules += QStringLiteral("QProgressDialog { background-color: {bg_color}; color: {primary_text}; }\n");
    }
    rules += QStringLiteral(
        "QProgressBar { border: 1px solid {border_color}; border-radius: 4px; text-align: center; "
        "color: {primary_text}; background-color: {sidebar_bg}; }\n");
    rules += QStringLiteral("QProgressBar::chunk { background-color: {accent_color}; }\n");
    // A radius of 5px on a bar 10px wide rounds the handle's ends fully. The 20px minimum keeps
    // the handle large enough to grab when the content is very long, and the zero-sized add-line
    // and sub-line parts remove the arrow buttons.
    rules += QStringLiteral(
        "QScrollBar:vertical { border: none; background: {scroll_bg}; width: 10px; margin: 0px; }\n"
        "QScrollBar:horizontal { border: none; background: {scroll_bg}; height: 10px; margin: 0px; }\n"
        "QScrollBar::handle:vertical { background: {scroll_handle}; min-height: 20px; border-radius: 5px; }\n"
        "QScrollBar::handle:horizontal { background: {scroll_handle}; min-width: 20px; border-radius: 5px; }\n"
        "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: {scroll_handle_hover}; }\n"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }\n");
    rules += QStringLiteral("QSplitter { background-color: {bg_color}; }\n");
    // A horizontal splitter sets its panes side by side, so its handle takes a width; a vertical
    // one stacks them and takes a height.
    rules += QStringLiteral(
        "QSplitter::handle { background-color: {border_color}; }\n"
        "QSplitter::handle:horizontal { width: 2px; }\n"
        "QSplitter::handle:vertical { height: 2px; }\n");
    rules += QStringLiteral("QMenuBar { background-color: {sidebar_bg}; color: {primary_text}; }\n");
    rules += QStringLiteral("QMenuBar::item { padding: 4px 10px; background: transparent; }\n");
    rules += QStringLiteral(
        "QMenuBar::item:selected, QMenu::item:selected { background-color: {accent_color}; color: white; }\n");
    rules += QStringLiteral(
        "QMenu { background-color: {bg_color}; border: 1px solid {menu_border}; margin: 2px; padding: 4px; }\n");
    rules += QStringLiteral("QMenu::item { padding: 6px 25px; border-radius: 4px; }\n");
    rules += QStringLiteral("QMenu::separator { height: 1px; background: {border_color}; margin: 5px 0px; }\n");
    rules += QStringLiteral("QTabWidget::pane { border-top: 1px solid {border_color}; margin-top: -1px; }\n");
    rules += QStringLiteral("QTabBar { background: transparent; }\n");
    rules += QStringLiteral(
        "QTabBar::tab { background: {tab_bg}; color: {tab_text}; font-weight: bold; padding: 6px 16px; "
        "border: 1px solid {border_color}; border-top-left-radius: 4px; border-top-right-radius: 4px; "
        "margin-right: 2px; }\n");
    // The bottom border has the page's own background colour, so no line shows between the chosen
    // tab and its page. It overrides just that side of the border set in the general tab rule.
    rules += QStringLiteral(
        "QTabBar::tab:selected { background: {bg_color}; color: {accent_color}; font-weight: bold; "
        "border-bottom: 1px solid {bg_color}; }\n");
    // Without :!selected this later rule would weigh as much as the selected one and replace its
    // background under the mouse. The dark theme has #1a1a1a for both tab_bg and tab_hover, so
    // only light tabs change on hover.
    rules += QStringLiteral("QTabBar::tab:hover:!selected { background: {tab_hover}; }\n");
    rules += QStringLiteral(
        "QTableView QTableCornerButton::section { background-color: {sidebar_bg}; border: 1px solid {border_color}; }\n");
    rules += QStringLiteral("QMessageBox { background-color: {bg_color}; color: {primary_text}; }\n");
    rules += QStringLiteral("QCheckBox, QRadioButton { color: {primary_text}; padding: 2px; }\n");
    rules += QStringLiteral("QCheckBox:disabled, QRadioButton:disabled { color: {secondary_text}; }\n");
    // These rules give the indicators their size, border and fill; the check mark image itself
    // comes from checkmark_indicator_rule. A checked radio button is a light fill inside a 3px
    // ring of the window colour, which makes it look like a dot. The last check box rule names
    // both states because :disabled alone sets no background, and a ticked, disabled box would
    // keep the accent colour.
    if (dark) {
        rules += QStringLiteral(
            "QTableView::indicator { width: 14px; height: 14px; border: 2px solid #666666; }\n"
            "QTableView::indicator:checked { background-color: {accent_color}; border: 2px solid {accent_color}; }\n"
            "QRadioButton::indicator { width: 12px; height: 12px; border-radius: 7px; "
            "border: 2px solid {border_color}; background-color: #333333; }\n"
            "QRadioButton::indicator:checked { background-color: #aaaaaa; border: 3px solid {bg_color}; }\n"
            "QRadioButton::indicator:hover { border-color: {accent_color}; }\n"
            // The palette draws a check box's square in the window's own colour: drawn
            // here instead, so that an unticked box shows on the dark background.
            "QCheckBox::indicator { width: 14px; height: 14px; border: 2px solid #888888; border-radius: 3px; "
            "background-color: #2b2b2b; }\n"
            "QCheckBox::indicator:hover { border-color: {accent_color}; }\n"
            "QCheckBox::indicator:checked { background-color: {accent_color}; border-color: {accent_color}; }\n"
            "QCheckBox::indicator:disabled { border-color: #555555; }\n"
            "QCheckBox::indicator:checked:disabled { background-color: #555555; border-color: #555555; }\n");
    }
    // The 12px top margin is the room in which the title below is drawn, as that is placed
    // relative to the margin. Without it the title would have no space above the frame.
    rules += QStringLiteral(
        "QGroupBox { font-weight: bold; border: 1px solid {border_color}; border-radius: 6px; "
        "margin-top: 12px; padding-top: 10px; }\n");
    rules += QStringLiteral(
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 8px; "
        "padding: 0px 3px; color: {secondary_text}; }\n");
    // Matched by object name, with fixed colours that are the same in both themes.
    rules += QStringLiteral(
        "#validation-banner { background-color: #ffc8c8; border: 1px solid #ff0000; border-radius: 4px; "
        "margin: 4px; padding: 8px; }\n");
    // Black is needed because the general QLabel rule would otherwise give the dark theme's
    // #d4d4d4 on this pale #ffc8c8 background.
    rules += QStringLiteral("#validation-banner QLabel { color: black; font-weight: bold; }\n");
    return fill(rules, values);
}

// The flag is passed in because is_dark() cannot answer yet: it compares addresses, and the record
// under construction is this parameter, not DarkTheme itself.
Theme with_qss(Theme theme, bool dark)
{
    // The colours must be complete by now, since the sheet is a finished text and does not follow
    // later changes to the fields.
    theme.qss = build_qss(theme, dark);
    return theme;
}

}  // namespace

// The values are matched to the fields by position, in the order the struct declares them: the
// fourth, #666666, is secondary_text and the fifth, #0078d4, is accent_color. All are strings, so
// a swapped pair still compiles. The empty last entry is qss, which with_qss fills. Both themes
// are built at program start, so a static initialiser in another source file must not rely on
// them.
const Theme LightTheme = with_qss(
    Theme{
        QStringLiteral("#ffffff"), QStringLiteral("#f3f3f3"), QStringLiteral("#333333"), QStringLiteral("#666666"),
        QStringLiteral("#0078d4"), QStringLiteral("#e0e0e0"), QStringLiteral("#e1f5fe"), QStringLiteral("#01579b"),
        QStringLiteral("#f5f5f5"), QStringLiteral("#424242"), QStringLiteral("#fff9c4"), QStringLiteral("#5d4037"),
        QStringLiteral("#f0f0f0"), QStringLiteral("#0000ff"), QStringLiteral("#008000"), QStringLiteral("#e9ecef"),
        QStringLiteral("#495057"), QStringLiteral("#adb5bd"), QString(),
    },
    false);

// Same positions as in LightTheme, and the same accent colour. The flag must be true here, as it
// alone selects the dark rules, while is_dark() tests for this object's address.
const Theme DarkTheme = with_qss(
    Theme{
        QStringLiteral("#1e1e1e"), QStringLiteral("#252526"), QStringLiteral("#d4d4d4"), QStringLiteral("#aaaaaa"),
        QStringLiteral("#0078d4"), QStringLiteral("#333333"), QStringLiteral("#004b72"), QStringLiteral("#ffffff"),
        QStringLiteral("#2d2d2d"), QStringLiteral("#d4d4d4"), QStringLiteral("#252b31"), QStringLiteral("#d4d4d4"),
        QStringLiteral("#121212"), QStringLiteral("#9cdcfe"), QStringLiteral("#ce9178"), QStringLiteral("#262626"),
        QStringLiteral("#a3a3a3"), QStringLiteral("#525252"), QString(),
    },
    true);

}  // namespace kestrune
