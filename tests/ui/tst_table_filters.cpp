/*
 * Drives a ConversationTable panel through its own buttons and boxes and checks the rows, texts,
 * columns and signals that come out. A test writes a small JSONL file into the temporary
 * directory, scans it into a FileCache and hands that to set_index() with a validator list, from
 * which the filter and highlight boxes are built. Only then can a box be looked up by validator id
 * and ticked. Where lines have to fail a check, the failures are entered in the cache's registry
 * by hand. The directory is shared by the whole run, while the panel is new for each test.
 */
#include "ui_test_support.h"

#include "files/file_cache.h"
#include "table/conversation_table.h"
#include "validation/validators.h"

#include <QBrush>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QVBoxLayout>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// The two JSON validators, which the filter and highlighting rules below are about
// (the conversation checks get the same boxes; see boxes_follow_validators).
std::vector<std::shared_ptr<BaseValidator>> json_validators()
{
    std::vector<std::shared_ptr<BaseValidator>> validators = get_system_validators();
    // std::erase_if keeps the order of what is left, so the syntax check and the string check stay
    // in the order of the full list.
    std::erase_if(validators, [](const auto& v) {
        return v->validator_id != "json_validity" && v->validator_id != "json_string_validity";
    });
    return validators;
}

std::vector<std::int64_t> visible_lines(const ConversationTable& panel)
{
    std::vector<std::int64_t> lines;
    for (int row = 0; row < panel.model()->rowCount(); ++row) {
        lines.push_back(panel.model()->get_line_index(row));
    }
    return lines;
}

// Gives the first box with this id, or nullptr when the panel has none. Tests that use the result
// without checking it need an id whose validator was passed to set_index() and is enabled.
QCheckBox* box_of(const CheckBoxesById& boxes, const std::string& id)
{
    for (const auto& [box_id, box] : boxes) {
        if (box_id == id) {
            return box;
        }
    }
    return nullptr;
}

QStringList box_texts(const QList<QCheckBox*>& boxes)
{
    QStringList texts;
    for (const QCheckBox* box : boxes) {
        texts.append(box->text());
    }
    return texts;
}

}  // namespace

// Qt Test runs the private slots in the order declared here and pairs a test with its table by
// name: issue_filter_data() supplies the rows for issue_filter().
class TestTableFilters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void issue_filter_data();
    void issue_filter();
    void boxes_follow_validators();
    void json_highlight_box_cannot_be_unticked();
    void unticking_highlight_keeps_rows();
    void mode_texts_and_placement();
    void filter_and_view_records_round_trip();
    void columns_group_follows_paths_data();
    void columns_group_follows_paths();
    void column_switch_hides_columns_on_screen_only();
    void disabling_filter_shows_all();

private:
    // Six lines: 1 fails JSON syntax, 3 and 4 fail the string check.
    std::shared_ptr<FileCache> make_checked_file();
    std::shared_ptr<FileCache> make_file(const QString& name, const QByteArray& bytes);
    QTemporaryDir _dir;
    std::unique_ptr<ConversationTable> _panel;
};

void TestTableFilters::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could not write their files
    // without the directory.
    QVERIFY(_dir.isValid());
}

// Qt Test calls this before every test function and again before every data row, so ticks and
// modes do not carry over from one case to the next.
void TestTableFilters::init()
{
    _panel = std::make_unique<ConversationTable>();
    _panel->resize(1000, 800);
}

void TestTableFilters::cleanup()
{
    // Runs even when a failed check has left the test early, so the old panel is gone before the
    // next one is built.
    _panel.reset();
}

// The cache comes back already scanned, ready for set_index(). Using a name again replaces the
// earlier file, which the data rows of one test rely on.
std::shared_ptr<FileCache> TestTableFilters::make_file(const QString& name, const QByteArray& bytes)
{
    const QString path = _dir.filePath(name);
    write_file(path, bytes);
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

std::shared_ptr<FileCache> TestTableFilters::make_checked_file()
{
    QByteArray bytes;
    for (int i = 0; i < 6; ++i) {
        bytes += chat_line(i);
    }
    auto cache = make_file(QStringLiteral("checked.jsonl"), bytes);
    ValidationRegistry& registry = cache->validation_registry;
    registry.register_validator("json_validity");
    registry.register_validator("json_string_validity");
    registry.add_failure("json_validity", 1);
    registry.add_failure("json_string_validity", 3);
    registry.add_failure("json_string_validity", 4);
    return cache;
}

void TestTableFilters::issue_filter_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("json_ticked");
    QTest::addColumn<bool>("string_ticked");
    QTest::addColumn<std::vector<std::int64_t>>("expected");
    using Lines = std::vector<std::int64_t>;
    QTest::newRow("mode 0 shows all") << 0 << true << true << Lines{0, 1, 2, 3, 4, 5};
    QTest::newRow("mode 0 ignores the boxes") << 0 << false << false << Lines{0, 1, 2, 3, 4, 5};
    QTest::newRow("mode 1 both ticked") << 1 << true << true << Lines{0, 2, 5};
    QTest::newRow("mode 1 string check hides its lines") << 1 << false << true << Lines{0, 1, 2, 5};
    QTest::newRow("mode 1 string box unticked shows them") << 1 << true << false << Lines{0, 2, 3, 4, 5};
    // No ticked box means an empty set of failing lines. Mode 1 then has nothing to remove, while
    // mode 2 in the last row has nothing to keep.
    QTest::newRow("mode 1 nothing ticked shows every row") << 1 << false << false << Lines{0, 1, 2, 3, 4, 5};
    QTest::newRow("mode 2 both ticked") << 2 << true << true << Lines{1, 3, 4};
    QTest::newRow("mode 2 syntax only") << 2 << true << false << Lines{1};
    QTest::newRow("mode 2 nothing ticked shows no rows") << 2 << false << false << Lines{};
}

void TestTableFilters::issue_filter()
{
    QFETCH(int, mode);
    QFETCH(bool, json_ticked);
    QFETCH(bool, string_ticked);
    QFETCH(std::vector<std::int64_t>, expected);
    _panel->set_index(make_checked_file(), json_validators());
    box_of(_panel->_dynamic_filter_groups, "json_validity")->setChecked(json_ticked);
    box_of(_panel->_dynamic_filter_groups, "json_string_validity")->setChecked(string_ticked);
    // The mode is the button's id in the group: 0 shows all lines, 1 leaves out lines that fail a
    // ticked check and 2 keeps only those lines.
    _panel->status_btn_group->button(mode)->setChecked(true);
    QCOMPARE(visible_lines(*_panel), expected);
    QCOMPARE(_panel->row_count_label->text(),
             QStringLiteral("Showing %1 of 6 conversations").arg(expected.size()));
    // The filter is also asked directly with all six line indices and must agree with the rows on
    // screen.
    QCOMPARE(_panel->_apply_validity_filter_to_indices({0, 1, 2, 3, 4, 5}), expected);
}

void TestTableFilters::boxes_follow_validators()
{
    auto validators = get_system_validators();
    _panel->set_index(make_checked_file(), validators);
    QCOMPARE(box_texts(_panel->_dynamic_filter_widgets),
             (QStringList{QStringLiteral("JSON Syntax Errors"), QStringLiteral("JSON String Issues"),
                          QStringLiteral("Chat format"), QStringLiteral("Duplicate")}));
    // Validators switched off lose both of their boxes at the next rebuild; the JSON
    // syntax boxes stay.
    for (const auto& validator : validators) {
        if (validator->validator_id != "json_validity") {
            validator->enabled = false;
        }
    }
    // The panel shares these validator objects, so it can see the changed flags, but setting a
    // flag does not tell it to act. The rebuild is therefore called by hand.
    _panel->_rebuild_filters();
    QCOMPARE(_panel->_dynamic_filter_groups.size(), std::size_t{1});
    QCOMPARE(_panel->_dynamic_view_groups.size(), std::size_t{1});
    QCOMPARE(_panel->_dynamic_filter_groups.front().first, std::string("json_validity"));
    // A disabled validator is not used by the filter even if it had a ticked box.
    _panel->r_valid->setChecked(true);
    QCOMPARE(visible_lines(*_panel), (std::vector<std::int64_t>{0, 2, 3, 4, 5}));
}

void TestTableFilters::json_highlight_box_cannot_be_unticked()
{
    _panel->set_index(make_checked_file(), json_validators());
    QCheckBox* json_box = box_of(_panel->_dynamic_view_groups, "json_validity");
    QVERIFY(json_box != nullptr);
    QVERIFY(!json_box->isEnabled());
    QVERIFY(json_box->isChecked());
    QCOMPARE(json_box->toolTip(), QStringLiteral("Structural highlights are always enabled"));
    QCOMPARE(json_box->text(), QStringLiteral("Highlight JSON Syntax Errors"));
    // Qt does not deliver mouse clicks to a disabled widget, so the tick has to survive this.
    QTest::mouseClick(json_box, Qt::LeftButton);
    QVERIFY(json_box->isChecked());

    // The record asks for both highlights to be off. Only the string highlight may follow, which
    // leaves json_validity as the single id in the model's set.
    CacheMap highlights{{"json_validity", CacheValue(false)}, {"json_string_validity", CacheValue(false)}};
    _panel->restore_view_state(CacheMap{{"highlights", CacheValue(highlights)}});
    QVERIFY(json_box->isChecked());
    QVERIFY(!box_of(_panel->_dynamic_view_groups, "json_string_validity")->isChecked());
    QCOMPARE(_panel->model()->highlighted_vids, (std::set<std::string>{"json_validity"}));
}

void TestTableFilters::unticking_highlight_keeps_rows()
{
    _panel->set_index(make_checked_file(), json_validators());
    // Mode 1 is chosen so that rows are really filtered, to 0, 2 and 5. Had unticking a highlight
    // disturbed the filter, the comparison with these rows would show it.
    _panel->r_valid->setChecked(true);
    const std::vector<std::int64_t> before = visible_lines(*_panel);
    const QString label = _panel->row_count_label->text();
    QCheckBox* string_box = box_of(_panel->_dynamic_view_groups, "json_string_validity");
    const QModelIndex cell = _panel->model()->index(0, 1);
    // The model announces the change of colours with one layoutChanged signal, while the rows stay
    // as they were.
    QSignalSpy layout(_panel->model(), &QAbstractItemModel::layoutChanged);
    string_box->setChecked(false);
    QCOMPARE(layout.count(), 1);
    QCOMPARE(visible_lines(*_panel), before);
    QCOMPARE(_panel->row_count_label->text(), label);
    QCOMPARE(_panel->model()->highlighted_vids, (std::set<std::string>{"json_validity"}));
    QVERIFY(cell.isValid());
    // Rows failing only the string check lose their colour; the syntax failures keep it.
    _panel->r_all->setChecked(true);
    const QVariant string_row = _panel->model()->data(_panel->model()->index(3, 1), Qt::BackgroundRole);
    const QVariant syntax_row = _panel->model()->data(_panel->model()->index(1, 1), Qt::BackgroundRole);
    QVERIFY(!string_row.isValid() || string_row.value<QBrush>().style() == Qt::NoBrush);
    QVERIFY(syntax_row.isValid());
    string_box->setChecked(true);
    QVERIFY(_panel->model()->data(_panel->model()->index(3, 1), Qt::BackgroundRole).isValid());
}

void TestTableFilters::mode_texts_and_placement()
{
    _panel->set_index(make_checked_file(), json_validators());
    _panel->show();
    // isVisible() is true only when all parents are shown too, so the panel must be on screen and
    // its options open before visibility is checked.
    _panel->set_settings_collapsed(false);
    auto* layout = static_cast<QVBoxLayout*>(_panel->status_group_box->layout());
    QSignalSpy changed(_panel.get(), &ConversationTable::filter_changed);

    _panel->r_valid->setChecked(true);
    // Changing the mode turns one radio button off and another on, yet only one filter_changed may
    // come out, carrying the new mode.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 1);
    QCOMPARE(_panel->r_valid->text(), QStringLiteral("Show only conversations without these issues:"));
    QCOMPARE(_panel->r_invalid->text(), QStringLiteral("Show only conversations with issues"));
    QVERIFY(_panel->issues_checkbox_widget->isVisible());
    // There is a single container for the issue boxes. It moves within the layout to sit right
    // under the active radio button, whose text then ends in a colon.
    QCOMPARE(layout->indexOf(_panel->issues_checkbox_widget), layout->indexOf(_panel->r_valid) + 1);

    _panel->r_invalid->setChecked(true);
    QCOMPARE(_panel->r_valid->text(), QStringLiteral("Show only conversations without issues"));
    QCOMPARE(_panel->r_invalid->text(), QStringLiteral("Show only conversations with these issues:"));
    QCOMPARE(layout->indexOf(_panel->issues_checkbox_widget), layout->indexOf(_panel->r_invalid) + 1);

    _panel->r_all->setChecked(true);
    QVERIFY(!_panel->issues_checkbox_widget->isVisible());
    QCOMPARE(_panel->r_all->text(), QStringLiteral("Show all conversations"));
    QCOMPARE(_panel->r_valid->text(), QStringLiteral("Show only conversations without issues"));
    QCOMPARE(_panel->r_invalid->text(), QStringLiteral("Show only conversations with issues"));
    // Three mode changes give three signals, so moving the container and changing the texts must
    // not add any.
    QCOMPARE(changed.count(), 3);
}

void TestTableFilters::filter_and_view_records_round_trip()
{
    _panel->set_index(make_checked_file(), json_validators());
    box_of(_panel->_dynamic_filter_groups, "json_string_validity")->setChecked(false);
    box_of(_panel->_dynamic_view_groups, "json_string_validity")->setChecked(false);
    // The filter record maps each validator id to the tick of its box. The view record keeps the
    // highlight ticks in a nested map under the key highlights.
    const CacheMap filter = _panel->get_filter_state();
    const CacheMap view = _panel->get_view_state();
    QCOMPARE(filter, (CacheMap{{"json_validity", CacheValue(true)}, {"json_string_validity", CacheValue(false)}}));
    QVERIFY(view.find("highlights") != nullptr);

    // A rebuild ticks everything; the records bring the choices back without signals.
    _panel->set_index(_panel->model()->file_cache, json_validators());
    QVERIFY(box_of(_panel->_dynamic_filter_groups, "json_string_validity")->isChecked());
    // Made after the reload, so it counts only signals sent while the records are restored.
    QSignalSpy changed(_panel.get(), &ConversationTable::filter_changed);
    _panel->restore_filter_state(filter);
    _panel->restore_view_state(view);
    QCOMPARE(_panel->get_filter_state(), filter);
    QCOMPARE(_panel->get_view_state(), view);
    QCOMPARE(changed.count(), 0);
    // Empty records change nothing.
    _panel->restore_filter_state(CacheMap());
    _panel->restore_view_state(CacheMap());
    QCOMPARE(_panel->get_filter_state(), filter);
    QCOMPARE(_panel->get_view_state(), view);
    // Boxes not named keep their state.
    _panel->restore_filter_state(CacheMap{{"json_validity", CacheValue(false)}});
    // The record names json_validity alone. The string box was already off from the earlier
    // restore and has to stay off instead of going back to ticked.
    QVERIFY(!box_of(_panel->_dynamic_filter_groups, "json_validity")->isChecked());
    QVERIFY(!box_of(_panel->_dynamic_filter_groups, "json_string_validity")->isChecked());
}

void TestTableFilters::columns_group_follows_paths_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("group_shown");
    QTest::addColumn<bool>("top_shown");
    QTest::addColumn<bool>("msg1_shown");
    // Without a metadata path the whole group disappears, not just the switch inside it.
    QTest::newRow("no metadata paths") << QByteArray(R"({"messages":[{"role":"user","content":"q"}]})")
                                       << false << false << false;
    // A plain property at the root, here source, brings up the same switch as an entry of the
    // metadata object does in the next row.
    QTest::newRow("root properties only")
        << QByteArray(R"({"source":"web","messages":[{"role":"user","content":"q"}]})") << true << true << false;
    QTest::newRow("metadata") << QByteArray(R"({"metadata":{"lang":"en"},"messages":[{"role":"user","content":"q"}]})")
                              << true << true << false;
}

void TestTableFilters::columns_group_follows_paths()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, group_shown);
    QFETCH(bool, top_shown);
    QFETCH(bool, msg1_shown);
    const auto cache = make_file(QStringLiteral("paths.jsonl"), line + "\n");
    // Only the global settings decide about first-message columns; this file offers none.
    cache->msg1json_metadata_paths = std::nullopt;
    _panel->set_index(cache, json_validators());
    _panel->show();
    _panel->set_settings_collapsed(false);
    QCOMPARE(_panel->columns_group_box->isVisible(), group_shown);
    QCOMPARE(_panel->show_top_meta_cb->isVisible(), top_shown);
    QCOMPARE(_panel->show_msg1_json_cb->isVisible(), msg1_shown);
    QVERIFY(_panel->view_group_box->isVisible());
}

// The switch takes effect only while the options card is open; when it is collapsed the table
// shows every column, whatever the tick says. Each step starts from the tick and card state left
// by the one before, so their order matters.
void TestTableFilters::column_switch_hides_columns_on_screen_only()
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += chat_line(i, 1, ",\"topic\":\"t\"");
    }
    const auto cache = make_file(QStringLiteral("columns.jsonl"), bytes);
    _panel->set_index(cache, json_validators());
    _panel->show();
    int meta_column = -1;
    // The search starts at 1 because column 0 holds the row ticks. The last matching column is
    // kept, and -1 means that none was found.
    for (int column = 1; column < _panel->model()->columnCount(); ++column) {
        if (_panel->model()->column_name(column).startsWith(QStringLiteral("metadata."))) {
            meta_column = column;
        }
    }
    QVERIFY(meta_column > 0);
    // The switch says what the table shows: ticked, with every column shown.
    QVERIFY(_panel->show_top_meta_cb->isChecked());
    QVERIFY(_panel->show_msg1_json_cb->isChecked());
    QVERIFY(!_panel->table->isColumnHidden(meta_column));
    // Options card collapsed: the switch is not on screen and hides nothing.
    {
        // Blocking the signals changes the tick without running the handler. Calling the handler
        // directly afterwards shows that it takes the collapsed card into account and not the tick
        // alone.
        const QSignalBlocker quiet(_panel->show_top_meta_cb);
        _panel->show_top_meta_cb->setChecked(false);
    }
    _panel->_on_column_visibility_toggle_changed();
    QVERIFY(!_panel->table->isColumnHidden(meta_column));

    _panel->set_settings_collapsed(false);
    _panel->show_top_meta_cb->setChecked(true);
    QVERIFY(!_panel->table->isColumnHidden(meta_column));
    // Opening the card with the switch ticked keeps the columns.
    _panel->set_settings_collapsed(true);
    _panel->set_settings_collapsed(false);
    _panel->set_index(cache, json_validators());
    QVERIFY(!_panel->table->isColumnHidden(meta_column));
    _panel->show_top_meta_cb->setChecked(false);
    QVERIFY(_panel->table->isColumnHidden(meta_column));
    QVERIFY(!_panel->table->isColumnHidden(1));
    _panel->show_top_meta_cb->setChecked(true);
    QVERIFY(!_panel->table->isColumnHidden(meta_column));
    // A view state restored while on screen applies to the columns as well.
    _panel->restore_view_state(CacheMap{{"show_metadata", CacheValue(false)}});
    QVERIFY(_panel->table->isColumnHidden(meta_column));
    // A file loaded while the options card is collapsed shows every column.
    _panel->set_settings_collapsed(true);
    _panel->set_index(cache, json_validators());
    QVERIFY(!_panel->table->isColumnHidden(meta_column));
    // Loaded with the card open, the unticked switch hides the metadata columns.
    _panel->set_settings_collapsed(false);
    // The tick is still off from the record restored above; the collapse and the reload in between
    // have not reset it.
    _panel->set_index(cache, json_validators());
    QVERIFY(_panel->table->isColumnHidden(meta_column));
}

void TestTableFilters::disabling_filter_shows_all()
{
    _panel->set_index(make_checked_file(), json_validators());
    _panel->r_invalid->setChecked(true);
    QCOMPARE(_panel->model()->rowCount(), 3);
    // Disabling also has to move the choice to r_all. Otherwise lines would stay hidden behind
    // controls that can no longer be used.
    _panel->set_validity_filter_enabled(false);
    QVERIFY(!_panel->status_group_box->isEnabled());
    QVERIFY(_panel->r_all->isChecked());
    QCOMPARE(_panel->model()->rowCount(), 6);
    _panel->set_validity_filter_enabled(true);
    QVERIFY(_panel->status_group_box->isEnabled());
}

// The moc include that follows is needed because a class with Q_OBJECT is defined in a source
// file; without it the meta-object code would be missing at link time.
KESTRUNE_UI_TEST_MAIN(TestTableFilters)
#include "tst_table_filters.moc"
