/*
 * Checks that the choices made for a data file (filter, sort order, role names, turn counting,
 * folded settings, open conversation, splitter height) are stored with that file and return when
 * it is opened again. Most tests change a first MainWindow, close and destroy it, then build
 * another that reopens the last file unasked, so whatever it shows must come from what was saved.
 * Others switch files within one window or read the stored record directly. Waiting for the load
 * to end comes before the checks on a window, since the restored state depends on the loaded file.
 * The settings are prepared again before each test, but the data folder is shared.
 */
#include "ui_test_support.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "shell/main_window.h"
#include "shell/ui_state_records.h"
#include "validation/validators.h"
#include "viewer/conversation_viewer.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Returns null for an id that has no box. The tests use the result without a check, so they must
// pass ids that exist in the group they name.
QCheckBox* box_of(const CheckBoxesById& boxes, const std::string& id)
{
    for (const auto& [box_id, box] : boxes) {
        if (box_id == id) {
            return box;
        }
    }
    return nullptr;
}

QLineEdit* role_input(const ConversationTable& panel, const std::string& category)
{
    for (const auto& [name, input] : panel._role_inputs) {
        if (name == category) {
            return input;
        }
    }
    return nullptr;
}

// Gives the file's line numbers in the order of the rows on screen, so one comparison covers both
// which lines pass the filter and how they are sorted.
std::vector<std::int64_t> visible_lines(const ConversationTable& panel)
{
    std::vector<std::int64_t> lines;
    for (int row = 0; row < panel.model()->rowCount(); ++row) {
        lines.push_back(panel.model()->get_line_index(row));
    }
    return lines;
}

// Waits until the window has a file open and no scan runs.
void wait_open(MainWindow& window)
{
    // The index is waited for first: without a file there may be no scan either, and the second
    // condition alone could pass too early.
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index != nullptr, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_scanning(), 20000);
}

void open_in(MainWindow& window, const QString& path)
{
    window.load_file(path);
    wait_open(window);
    // When a window switches files, the index of the previous one can satisfy the wait, so the
    // path is compared to make sure that the new file is the open one.
    QCOMPARE(window._open_path, path);
}

// Reads the text shown in the column with this title, which is why counts are compared as strings
// such as "1.5". The search starts at column 1. An unknown title gives a marker text, so a failed
// comparison names the cause.
QString cell(const ConversationTable& panel, int row, const QString& column)
{
    auto* model = panel.model();
    for (int c = 1; c < model->columnCount(); ++c) {
        if (model->column_name(c) == column) {
            return model->data(model->index(row, c)).toString();
        }
    }
    return QStringLiteral("<no column>");
}

// Reads the file's "ui_state" entry from the cache on disk, not from a window. A missing cache, a
// missing entry and an entry that is not a map all give an empty map. The map is returned by value
// because the entry belongs to the local bundle.
CacheMap sub_record(const QString& path)
{
    const std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
    if (!bundle) {
        return {};
    }
    const CacheValue* ui_state = bundle->find("ui_state");
    return ui_state != nullptr && ui_state->is_map() ? ui_state->as_map() : CacheMap();
}

// Gives the stored id of the status button, or -1 if there is no number under "filter_mode". As -1
// is none of the ids compared here, a lost record cannot pass for a stored choice.
int stored_filter_mode(const QString& path)
{
    // The record is a value: keep it alive while the pointer into it is read.
    const CacheMap record = ui_state_record(sub_record(path));
    const CacheValue* mode = record.find("filter_mode");
    return mode != nullptr && mode->is_number() ? static_cast<int>(mode->as_number()) : -1;
}

}  // namespace

class TestFileState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void round_trip_in_new_run();
    void sort_comes_back_in_new_run();
    void changed_file_falls_back_to_defaults();
    void first_opening_uses_defaults();
    void spread_out_record_then_filter_change();
    void saved_role_names_change_counts_at_once();
    void turn_counting_change_reaches_file();
    void single_conversation_mode_reopens_line();
    void metadata_splitter_follows_the_file_data();
    void metadata_splitter_follows_the_file();

private:
    // Eight lines: 2 is not JSON, 5 holds broken JSON inside a string.
    QString checked_dataset(const QString& name);
    // Lives as long as the test object and is not emptied by init, so the tests use different file
    // names. The splitter test writes split.jsonl anew for each of its rows.
    QTemporaryDir _dir;
};

void TestFileState::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could not write their data.
    QVERIFY(_dir.isValid());
}

void TestFileState::init()
{
    wipe_private_home();
    get_settings()->setValue(QStringLiteral("last_folder"), _dir.path());
}

QString TestFileState::checked_dataset(const QString& name)
{
    QByteArray bytes;
    for (int i = 0; i < 8; ++i) {
        if (i == 2) {
            bytes += "{\"messages\": [broken\n";
        } else if (i == 5) {
            // The raw string writes the backslashes to the file, so the line itself parses, while
            // the text inside "content" stops in the middle of an array. The line end stands in an
            // ordinary literal because a raw one would write a backslash and an n.
            bytes += R"({"messages":[{"role":"user","content":"{\"a\": [1, 2"},{"role":"assistant","content":"b"}]})"
                     "\n";
        } else {
            bytes += chat_line(i);
        }
    }
    const QString path = _dir.filePath(name);
    write_file(path, bytes);
    return path;
}

void TestFileState::round_trip_in_new_run()
{
    const QString path = checked_dataset(QStringLiteral("trip.jsonl"));
    {
        MainWindow window;
        window.show();
        open_in(window, path);
        ConversationTable* table = window.conversation_table;
        // Checked means folded: a new file starts that way, and the click opens the settings.
        QVERIFY(table->btn_toggle_settings->isChecked());
        QTest::mouseClick(table->btn_toggle_settings, Qt::LeftButton);
        QVERIFY(!table->btn_toggle_settings->isChecked());
        // The filter boxes decide which issues make a line invalid, the view boxes which are
        // highlighted. Unticking a different issue in each group shows that the two are stored
        // separately.
        box_of(table->_dynamic_filter_groups, "json_validity")->setChecked(false);
        box_of(table->_dynamic_view_groups, "json_string_validity")->setChecked(false);
        table->r_invalid->setChecked(true);
        QCOMPARE(visible_lines(*table), std::vector<std::int64_t>{5});
        role_input(*table, "user")->setText(QStringLiteral("user, human"));
        table->save_role_config();
        // Both values differ from the defaults, 1.0 and 0.5, so a window that restored nothing
        // would fail the checks below.
        table->combo_initial_assistant->setCurrentText(QStringLiteral("0.0"));
        table->combo_final_user->setCurrentText(QStringLiteral("1.0"));
        QVERIFY(window.close());
    }
    // No file is named here: the window has to find the last one by itself. The first window was
    // destroyed at the end of its block, so nothing can be shared in memory through it.
    MainWindow next;
    next.show();
    wait_open(next);
    QCOMPARE(next._open_path, path);
    ConversationTable* table = next.conversation_table;
    QCOMPARE(next.stack->currentIndex(), 0);
    // The ids of the status buttons are 0 for no filter, 1 for valid and 2 for invalid lines.
    QCOMPARE(table->status_btn_group->checkedId(), 2);
    QVERIFY(table->issues_checkbox_widget->isVisible());
    QVERIFY(!box_of(table->_dynamic_filter_groups, "json_validity")->isChecked());
    QVERIFY(box_of(table->_dynamic_filter_groups, "json_string_validity")->isChecked());
    QVERIFY(!box_of(table->_dynamic_view_groups, "json_string_validity")->isChecked());
    // The three issues that are left after "json_string_validity" was unticked in the view group.
    QCOMPARE(table->model()->highlighted_vids, (std::set<std::string>{"json_validity", "chat_format", "duplicate"}));
    QVERIFY(!table->btn_toggle_settings->isChecked());
    QVERIFY(table->settings_container->isVisible());
    QCOMPARE(role_input(*table, "user")->text(), QStringLiteral("user, human"));
    QVERIFY(!table->role_actions_widget->isVisible());
    // The restored names must reach the index, which does the counting, and not just the input
    // field.
    QVERIFY(next.current_index->role_config().is_user("human"));
    QCOMPARE(table->combo_initial_assistant->currentText(), QStringLiteral("0.0"));
    QCOMPARE(table->combo_final_user->currentText(), QStringLiteral("1.0"));
    QCOMPARE(next.current_index->initial_incomplete_turn_count_value(), 0.0);
    QCOMPARE(next.current_index->final_unfinished_turn_count_value(), 1.0);
    // The restored filter is in force.
    QCOMPARE(visible_lines(*table), std::vector<std::int64_t>{5});
}

void TestFileState::sort_comes_back_in_new_run()
{
    QByteArray bytes;
    for (const int turns : {2, 1, 3, 1, 2}) {
        // The number of line ends so far is the number of the line being added, 0 to 4.
        bytes += chat_line(static_cast<int>(bytes.count('\n')), turns);
    }
    const QString path = _dir.filePath(QStringLiteral("sorted.jsonl"));
    write_file(path, bytes);
    const std::vector<std::int64_t> descending{2, 0, 4, 1, 3};
    {
        MainWindow window;
        open_in(window, path);
        window.conversation_table->sort_by(QStringLiteral("# Turns"), SortDirection::Descending);
        // Sorting can still be running when sort_by returns, so the rows are compared after it has
        // ended. The same holds for the sort restored in the second window.
        QTRY_VERIFY(!window.conversation_table->is_sorting());
        QCOMPARE(visible_lines(*window.conversation_table), descending);
        QVERIFY(window.close());
    }
    MainWindow next;
    wait_open(next);
    ConversationTable* table = next.conversation_table;
    QTRY_VERIFY(!table->is_sorting());
    QCOMPARE(table->sort_column(), QStringLiteral("# Turns"));
    QCOMPARE(table->sort_direction(), SortDirection::Descending);
    QCOMPARE(visible_lines(*table), descending);
}

void TestFileState::changed_file_falls_back_to_defaults()
{
    const QString path = checked_dataset(QStringLiteral("changed.jsonl"));
    {
        MainWindow window;
        open_in(window, path);
        window.conversation_table->r_valid->setChecked(true);
        window.conversation_table->set_settings_collapsed(false);
        Q_EMIT window.conversation_table->settings_collapse_toggled(false);
        QVERIFY(window.close());
    }
    // Makes sure that the choice was stored in the first place. Without this, the defaults found
    // below would prove nothing.
    QCOMPARE(stored_filter_mode(path), 1);
    // The file changes outside the program: its disk cache and the record go.
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(chat_line(99));
    // Closing writes out the buffered bytes; the next window has to see the longer file.
    file.close();
    MainWindow next;
    wait_open(next);
    // The eight lines written and the one appended. The row count below is also nine, so no filter
    // is hiding lines.
    QCOMPARE(next.current_index->line_count(), std::int64_t(9));
    QCOMPARE(next.conversation_table->status_btn_group->checkedId(), 0);
    QVERIFY(next.conversation_table->btn_toggle_settings->isChecked());
    QCOMPARE(next.conversation_table->model()->rowCount(), 9);
}

void TestFileState::first_opening_uses_defaults()
{
    const QString first = checked_dataset(QStringLiteral("first.jsonl"));
    const QString second = checked_dataset(QStringLiteral("second.jsonl"));
    MainWindow window;
    window.show();
    open_in(window, first);
    ConversationTable* table = window.conversation_table;
    table->set_settings_collapsed(false);
    table->r_invalid->setChecked(true);
    // Replaces the whole list of names: for this file "model" is then no assistant, which tells
    // its list from the default one. "bot" would not, as it is in both.
    role_input(*table, "assistant")->setText(QStringLiteral("bot"));
    table->save_role_config();
    table->combo_final_user->setCurrentText(QStringLiteral("0.0"));

    open_in(window, second);
    // The window still holds the choices for the first file at this point, so each default checked
    // here must have been put back when the second one opened.
    QCOMPARE(table->status_btn_group->checkedId(), 0);
    QVERIFY(!table->issues_checkbox_widget->isVisible());
    QVERIFY(table->btn_toggle_settings->isChecked());
    QCOMPARE(role_input(*table, "assistant")->text(), QStringLiteral("assistant, model, gpt, bot"));
    QCOMPARE(role_input(*table, "system")->text(), QStringLiteral("system, developer"));
    QCOMPARE(table->combo_initial_assistant->currentText(), QStringLiteral("1.0"));
    QCOMPARE(table->combo_final_user->currentText(), QStringLiteral("0.5"));
    QCOMPARE(window.current_index->final_unfinished_turn_count_value(), 0.5);
    QVERIFY(window.current_index->role_config().is_assistant("model"));
    QCOMPARE(table->model()->rowCount(), 8);

    // Going back to the first file brings its own choices back.
    open_in(window, first);
    QCOMPARE(table->status_btn_group->checkedId(), 2);
    QVERIFY(!table->btn_toggle_settings->isChecked());
    QCOMPARE(role_input(*table, "assistant")->text(), QStringLiteral("bot"));
    QVERIFY(!window.current_index->role_config().is_assistant("model"));
    QCOMPARE(table->combo_final_user->currentText(), QStringLiteral("0.0"));
    QCOMPARE(window.current_index->final_unfinished_turn_count_value(), 0.0);
}

void TestFileState::spread_out_record_then_filter_change()
{
    const QString path = checked_dataset(QStringLiteral("spread.jsonl"));
    {
        MainWindow window;
        open_in(window, path);
        // This run serves to leave a complete cache on disk, in which the next step replaces a
        // single entry.
        QVERIFY(window.close());
    }
    // A single-line save rewrites the whole sub-record with the record spread out.
    std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
    QVERIFY(bundle.has_value());
    // The keys stand directly in the sub-record here, not one level down under another "ui_state"
    // key. Just one issue is listed, so the boxes for the others have to cope with having no
    // entry.
    CacheMap spread{{"mode", CacheValue(0)},
                    {"line_index", CacheValue(-1)},
                    {"filter_mode", CacheValue(1)},
                    {"filter_issues", CacheValue(CacheMap{{"json_validity", CacheValue(false)}})},
                    {"dataset_settings_collapsed", CacheValue(false)},
                    {"column_widths", CacheValue()}};
    bundle->as_map().set("ui_state", CacheValue(spread));
    // The data file itself is not touched, so the edited cache still belongs to it and the next
    // window can use it.
    save_file_cache(path.toStdString(), *bundle);
    {
        MainWindow window;
        window.show();
        wait_open(window);
        ConversationTable* table = window.conversation_table;
        QCOMPARE(table->status_btn_group->checkedId(), 1);
        QVERIFY(!box_of(table->_dynamic_filter_groups, "json_validity")->isChecked());
        QVERIFY(!table->btn_toggle_settings->isChecked());
        QCOMPARE(visible_lines(*table), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 6, 7}));
        table->r_invalid->setChecked(true);
        QVERIFY(window.close());
    }
    const CacheMap stored = sub_record(path);
    // After the filter change the record is nested under its own key again.
    QVERIFY(stored.find("ui_state") != nullptr);
    MainWindow last;
    wait_open(last);
    // The newer choice must win over the value 1 that was spread out before. The unticked box was
    // not touched in that run and has to survive the rewrite.
    QCOMPARE(last.conversation_table->status_btn_group->checkedId(), 2);
    QVERIFY(!box_of(last.conversation_table->_dynamic_filter_groups, "json_validity")->isChecked());
    QCOMPARE(visible_lines(*last.conversation_table), std::vector<std::int64_t>{5});
}

void TestFileState::saved_role_names_change_counts_at_once()
{
    QByteArray bytes;
    for (int i = 0; i < 3; ++i) {
        bytes += R"({"messages":[{"role":"instructions","content":"be brief"},{"role":"user","content":"q"},)"
                 R"({"role":"assistant","content":"a"}]})"
                 "\n";
    }
    const QString path = _dir.filePath(QStringLiteral("roles.jsonl"));
    write_file(path, bytes);
    MainWindow window;
    window.show();
    open_in(window, path);
    ConversationTable* table = window.conversation_table;
    // "instructions" is not among the default system names, "system, developer", so the first
    // message is not counted yet.
    QCOMPARE(cell(*table, 0, QStringLiteral("# System")), QStringLiteral("0"));
    role_input(*table, "system")->setText(QStringLiteral("system, developer, instructions"));
    // Not applied before it is saved.
    QCOMPARE(cell(*table, 0, QStringLiteral("# System")), QStringLiteral("0"));
    QTest::mouseClick(table->btn_save_roles, Qt::LeftButton);
    // There is no wait after the click: saving the names has to recount the rows by itself.
    // Checking the first and the last row shows that it does not stop at one.
    QCOMPARE(cell(*table, 0, QStringLiteral("# System")), QStringLiteral("1"));
    QCOMPARE(cell(*table, 2, QStringLiteral("# System")), QStringLiteral("1"));
    // The next conversation read uses the new names as well.
    const std::optional<Conversation> conversation = window.current_index->load_conversation(1);
    QVERIFY(conversation.has_value());
    QVERIFY(window.current_index->role_config().is_system("instructions"));
    // And the choice is stored for the file.
    const CacheMap record = window._file_state_cache.value(MainWindow::normalised_path(path));
    const CacheValue* roles = record.find("role_config");
    QVERIFY(roles != nullptr && roles->is_map());
    QCOMPARE(roles->as_map().find("system")->as_string(), std::string("system, developer, instructions"));
}

void TestFileState::turn_counting_change_reaches_file()
{
    QByteArray bytes;
    for (int i = 0; i < 3; ++i) {
        bytes += R"({"messages":[{"role":"user","content":"q"},{"role":"assistant","content":"a"},)"
                 R"({"role":"user","content":"unanswered"}]})"
                 "\n";
    }
    const QString path = _dir.filePath(QStringLiteral("turns.jsonl"));
    write_file(path, bytes);
    MainWindow window;
    open_in(window, path);
    ConversationTable* table = window.conversation_table;
    // The answered question counts as one turn and the unanswered one at the end adds the default
    // 0.5, which makes 1.5. With the option at 0.0 it adds nothing, and 1.0 is left.
    QCOMPARE(cell(*table, 0, QStringLiteral("# Turns")), QStringLiteral("1.5"));
    table->combo_final_user->setCurrentText(QStringLiteral("0.0"));
    QCOMPARE(window.current_index->final_unfinished_turn_count_value(), 0.0);
    QCOMPARE(cell(*table, 0, QStringLiteral("# Turns")), QStringLiteral("1.0"));
    // Read from disk while the window is still open, so the change must have been written at once
    // and not on closing.
    const CacheMap stored = ui_state_record(sub_record(path));
    const CacheValue* turns = stored.find("turn_counting_options");
    QVERIFY(turns != nullptr && turns->is_map());
    QCOMPARE(turns->as_map().find("final_user")->as_string(), std::string("0.0"));
}

void TestFileState::single_conversation_mode_reopens_line()
{
    const QString path = checked_dataset(QStringLiteral("mode.jsonl"));
    {
        MainWindow window;
        window.show();
        open_in(window, path);
        window.show_conversation(4);
        // Page 1 of the stack shows a single conversation, page 0 the table.
        QCOMPARE(window.stack->currentIndex(), 1);
        QVERIFY(window.close());
    }
    {
        MainWindow next;
        wait_open(next);
        // Retried, as the page may change later than the end of the scan that wait_open looks for.
        QTRY_COMPARE(next.stack->currentIndex(), 1);
        QCOMPARE(next.current_line_index, qint64(4));
        next.show_table();
        QVERIFY(next.close());
    }
    MainWindow last;
    wait_open(last);
    QCOMPARE(last.stack->currentIndex(), 0);
}

void TestFileState::metadata_splitter_follows_the_file_data()
{
    QTest::addColumn<bool>("manual");
    QTest::newRow("height set by hand comes back") << true;
    QTest::newRow("automatic height stays automatic") << false;
}

void TestFileState::metadata_splitter_follows_the_file()
{
    QFETCH(bool, manual);
    const QString path = checked_dataset(QStringLiteral("split.jsonl"));
    QList<int> chosen;
    {
        MainWindow window;
        window.show();
        open_in(window, path);
        window.show_conversation(0);
        ConversationViewer* viewer = window.conversation_viewer;
        QTest::qWait(300);
        // The same height is set in both rows. What differs is the flag, which decides whether the
        // height is to be kept.
        viewer->splitter->setSizes({137, viewer->splitter->height() - 137});
        // Read back because QSplitter may adjust the requested sizes to its handle and to the
        // limits of its panes.
        chosen = viewer->splitter->sizes();
        // Set by hand, since setSizes() does not emit splitterMoved as dragging the handle does.
        viewer->_metadata_height_manually_set = manual;
        QVERIFY(window.close());
    }
    const CacheMap record = ui_state_record(sub_record(path));
    const CacheValue* flag = record.find("metadata_height_manual");
    QVERIFY(flag != nullptr && flag->is_bool());
    QCOMPARE(flag->as_bool(), manual);
    // The sizes are stored only along with a height set by hand; for an automatic one the key is
    // absent.
    QCOMPARE(record.find("metadata_splitter_sizes") != nullptr, manual);

    MainWindow next;
    next.show();
    wait_open(next);
    QTRY_COMPARE(next.stack->currentIndex(), 1);
    ConversationViewer* viewer = next.conversation_viewer;
    QCOMPARE(viewer->_metadata_height_manually_set, manual);
    // Gives the layout time to settle, so that the sizes compared are the final ones and not those
    // from before the window was laid out.
    QTest::qWait(300);
    if (manual) {
        QCOMPARE(viewer->splitter->sizes(), chosen);
    } else {
        // The automatic height has no fixed value to compare with, so the check is that the 137
        // from the first window did not come back.
        QVERIFY(viewer->splitter->sizes().first() != 137);
    }
}

KESTRUNE_UI_TEST_MAIN(TestFileState)
#include "tst_file_state.moc"
