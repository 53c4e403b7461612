// The settings dialog, the insertion question and the deletion progress as they look in
// both themes: each is drawn on the theme's background. With KESTRUNE_SHOT_DIR set (and
// a real display, e.g. under xvfb-run with QT_QPA_PLATFORM=xcb), the whole screen is
// also captured at each step for a person to look at.

#include "window_test_support.h"

#include "files/file_cache.h"
#include "shell/main_window.h"
#include "shell/settings_dialog.h"
#include "theme/theme_manager.h"

#include <QDialogButtonBox>
#include <QImage>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Captures the root window, so a dialog and the window behind it land in one picture. With the
// variable unset or empty it returns before the wait, and the exit code of `import` is ignored, so
// a failed capture does not fail the test.
void capture_screen(const QString& name)
{
    const QString dir = qEnvironmentVariable("KESTRUNE_SHOT_DIR");
    if (dir.isEmpty()) {
        return;
    }
    // The wait runs the event loop, which lets pending paints reach the screen before the external
    // program reads it.
    QTest::qWait(150);
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"), dir + QLatin1Char('/') + name + QStringLiteral(".png")});
}

// Whether the widget's drawing has the colour in its top-left quarter's corner area.
bool drawn_on(QWidget* widget, const QString& color)
{
    // Samples every third pixel from (2, 2) and stops at the first exact match: a 600 by 400 image
    // is probed at x 2, 5, ... 299 and y 2, 5, ... 197. One hit is enough, so the result says that
    // the colour occurs, not that it fills the area.
    const QImage image = widget->grab().toImage();
    const QColor wanted(color);
    for (int y = 2; y < image.height() / 2; y += 3) {
        for (int x = 2; x < image.width() / 2; x += 3) {
            if (image.pixelColor(x, y) == wanted) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

class TestDialogLooks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void dialogs_follow_theme_data();
    void dialogs_follow_theme();

private:
    QTemporaryDir _dir;
};

// Runs before each data row, so the light row leaves nothing in the private home for the dark one.
void TestDialogLooks::init()
{
    wipe_private_home();
}

void TestDialogLooks::dialogs_follow_theme_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

void TestDialogLooks::dialogs_follow_theme()
{
    QFETCH(QString, theme);
    QByteArray bytes;
    for (int i = 0; i < 4000; ++i) {
        bytes += chat_line(i, 2, ",\"source\":\"forum\",\"score\":" + QByteArray::number(i % 7));
    }
    const QString path = _dir.filePath(QStringLiteral("looks.jsonl"));
    write_file(path, bytes);

    MainWindow window;
    window.theme_manager.set_theme(theme);
    window.apply_theme();
    window.showNormal();
    window.resize(1200, 800);
    window.load_file(path);
    wait_loaded(window);
    const Theme& colours = window.theme_manager.get_theme();

    // The four tabs of the settings dialog.
    bool settings_checked = false;
    {
        ModalResponder responder;
        responder.on_dialog = [&](QDialog* dialog) {
            auto* settings = qobject_cast<SettingsDialog*>(dialog);
            if (settings == nullptr) {
                return;
            }
            // Deferred to the dialog's own event loop. `settings` is captured by value because the
            // enclosing handler has returned by then; the other captures live in the test
            // function, which is still inside on_settings_clicked().
            QTimer::singleShot(0, settings, [&, settings] {
                // Names the captures by tab position, so the list has to keep the order and number
                // of the tabs.
                const QStringList names{"validation", "metadata", "cache", "updates"};
                for (int i = 0; i < settings->tabs->count(); ++i) {
                    settings->tabs->setCurrentIndex(i);
                    QVERIFY(drawn_on(settings, colours.bg_color));
                    capture_screen(QStringLiteral("settings_%1_%2").arg(names[i], theme));
                }
                settings_checked = true;
                settings->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            });
        };
        window.on_settings_clicked();
    }
    // A QVERIFY that fails in the lambda leaves only the lambda, so this flag proves that the loop
    // got through every tab.
    QVERIFY(settings_checked);

    // The insertion question, captured and answered No.
    QString question_title;
    QTimer answer;
    answer.setInterval(50);
    connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            // The title doubles as the "already answered" mark: it is set before the capture
            // waits, so later ticks skip the box.
            if (box != nullptr && box->isVisible() && question_title.isEmpty()) {
                question_title = box->windowTitle();
                capture_screen(QStringLiteral("insert_confirm_%1").arg(theme));
                box->button(QMessageBox::No)->click();
            }
        }
    });
    answer.start();
    window.conversation_table->table_view()->selectRow(2);
    window.on_insert_convo_clicked();
    answer.stop();
    QCOMPARE(question_title, QStringLiteral("Confirm Insertion"));

    // The deletion's progress, captured and then cancelled.
    bool progress_seen = false;
    // Queued before the call below because the dialog exists only while that call runs and
    // processes events.
    QTimer::singleShot(0, &window, [&] {
        QProgressDialog* dialog = window._delete_progress_dialog;
        QVERIFY(dialog != nullptr);
        dialog->setValue(37);
        progress_seen = dialog->isVisible();
        capture_screen(QStringLiteral("delete_progress_%1").arg(theme));
        dialog->findChild<QPushButton*>()->click();
    });
    window.on_bulk_delete_requested({0, 5, 9});
    QVERIFY(progress_seen);
    // Cancelling must keep all lines; a completed deletion of the three would leave 3997.
    QCOMPARE(window.current_index->line_count(), std::int64_t(4000));
}

KESTRUNE_UI_TEST_MAIN(TestDialogLooks)
#include "tst_dialog_looks.moc"
