// The real window on the datasets people have (tests/ui/data/sharegpt_window.jsonl:
// a ShareGPT conversation with a tool call, its copy, text in many scripts, a custom
// speaker and a rollout whose messages are lists): a ShareGPT file opens with `human` as a
// user name, its conversations show as bubbles, the chat-format and duplicate checks
// mark their lines and follow a change of role names, and a line in no layout we read
// says so in its page. With KESTRUNE_SHOTS_DIR set, the window is also captured there
// in both themes.

#include "files/file_cache.h"
#include "shell/main_window.h"
#include "table/conversation_table.h"
#include "table/conversation_table_model.h"
#include "validation/validators.h"
#include "viewer/conversation_viewer.h"

#include "ui_test_support.h"
#include "../viewer/web_probe.h"

#include <QLineEdit>
#include <QStackedWidget>
#include <QtTest>

using namespace kestrune;
using namespace kestrune_test;

namespace {

struct PageView {
    qint64 line;
    const char* condition;  // true once the page shows what the line should show
    const char* name;
};

const PageView kViews[] = {
    {0,
     "document.querySelectorAll('.user-bubble').length == 2 && document.querySelectorAll('.tool-call-block').length == 1 "
     "&& document.querySelectorAll('.tool-result-block').length == 1",
     "sharegpt"},
    {2, "document.body.textContent.includes('안녕하세요')", "scripts"},
    {3, "document.querySelector('.unrecognized-role') != null", "chat_format_failure"},
    {4,
     "document.querySelector('.empty-hint') != null && document.querySelector('.empty-hint').textContent == "
     "'No messages in a layout Kestrune reads; see the TEXT or JSON tab'",
     "empty_hint"},
};

void wait_loaded(MainWindow& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_scanning(), 20000);
}

QString role_field(const MainWindow& window, const std::string& category)
{
    for (const auto& [name, input] : window.conversation_table->_role_inputs) {
        if (name == category) {
            return input->text();
        }
    }
    return {};
}

std::vector<std::int64_t> failing(const MainWindow& window, const std::string& id)
{
    const FailureSet& set = window.current_index->validation_registry.get_failure_set(id);
    std::vector<std::int64_t> lines(set.begin(), set.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool chat_page_has(MainWindow& window, const QString& condition)
{
    return wait_for_js(window.conversation_viewer->chat_view->page(), condition, 15000);
}

void capture(MainWindow& window, const QString& name)
{
    const QString dir = qEnvironmentVariable("KESTRUNE_SHOTS_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QTest::qWait(400);
    QVERIFY(window.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace

class TestDatasetWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { wipe_private_home(); }
    void sharegpt_dataset_in_the_window();

private:
    QTemporaryDir _dir;
};

void TestDatasetWindow::sharegpt_dataset_in_the_window()
{
    // A copy, since opening a file writes nothing beside it but a test must never risk
    // its fixture.
    QFile fixture(QStringLiteral(KESTRUNE_SOURCE_DIR "/tests/ui/data/sharegpt_window.jsonl"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QString path = _dir.filePath(QStringLiteral("sharegpt.jsonl"));
    write_file(path, fixture.readAll());
    MainWindow window;
    window.resize(1300, 850);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.load_file(path);
    wait_loaded(window);
    QVERIFY(window.current_index);

    // The first message is ShareGPT: `human` is a user name, shown in the role fields.
    QVERIFY(window.current_index->role_config().is_user("human"));
    QVERIFY(role_field(window, "user").contains(QStringLiteral("human")));

    // The checks: the copy of line 1 and the two lines a service would reject.
    QCOMPARE(failing(window, "duplicate"), (std::vector<std::int64_t>{1}));
    QCOMPARE(failing(window, "chat_format"), (std::vector<std::int64_t>{3, 4}));

    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        if ((theme == QStringLiteral("dark")) != window.theme_manager.get_theme().is_dark()) {
            window.toggle_theme();
        }
        window.stack->setCurrentIndex(0);
        capture(window, QStringLiteral("table_duplicate_") + theme);

        for (const auto& [line, condition, name] : kViews) {
            window.show_conversation(line);
            QVERIFY2(chat_page_has(window, QString::fromUtf8(condition)), name);
            capture(window, QString::fromUtf8(name) + QLatin1Char('_') + theme);
        }
    }

    // Without `human` among the user names, every line that uses it fails the check.
    window.stack->setCurrentIndex(0);
    window._on_role_config_changed(RoleMappings{{"system", {"system"}}, {"assistant", {"gpt"}}, {"user", {"user"}}});
    QCOMPARE(failing(window, "chat_format"), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    window._on_role_config_changed(RoleMappings{{"system", {"system"}}, {"assistant", {"gpt"}}, {"user", {"human"}}});
    QCOMPARE(failing(window, "chat_format"), (std::vector<std::int64_t>{3, 4}));
}

KESTRUNE_UI_TEST_MAIN(TestDatasetWindow)
#include "tst_dataset_window.moc"
