/*
 * Exercises the conversation table panel through its real widgets, with mouse clicks, context-menu
 * events and files written to a temporary folder. A test usually builds a file with make_file or
 * make_chat_file, hands the scanned cache to the panel through set_index, narrows the rows on the
 * model, and then checks labels, ticks or emitted signals. Rows on screen and lines in the file
 * are different numbers once a filter is set, and many checks depend on that mapping. Menus and
 * message boxes block the caller, so a MenuPicker or ModalResponder has to exist before the action
 * that opens one.
 */
#include "ui_test_support.h"

#include "files/file_cache.h"
#include "table/conversation_table.h"
#include "table/conversation_table_view.h"
#include "table/hover_delegate.h"
#include "validation/validators.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Whether anything is painted in the middle of the view's empty area (its background
// is the colour of its top-left corner).
bool ink_in_middle(QAbstractItemView* view)
{
    // Grabbing the viewport renders it afresh, so the check sees what the view really paints,
    // including a hint that belongs to no row.
    const QImage image = view->viewport()->grab().toImage();
    const QRgb background = image.pixel(1, 1);
    // Only the middle third of the height is scanned, over the full width: an image 300 pixels
    // high is read from row 100 to row 199. A header or frame near the edges therefore does not
    // count as ink.
    for (int y = image.height() / 3; y < 2 * image.height() / 3; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                return true;
            }
        }
    }
    return false;
}

// Chooses the entry `text` of the next context menu that opens (or closes it when empty),
// and records the texts of its entries with their enabled state.
class MenuPicker : public QObject {
public:
    // The picker must be created before the event that opens the menu, because that call returns
    // only once the menu has closed. The timer queued here runs inside the menu's own event loop.
    explicit MenuPicker(QString text)
        : _text(std::move(text))
    {
        // Passing this as the context object cancels the pending call if the picker is destroyed
        // first, which matters when no menu ever opens.
        QTimer::singleShot(0, this, [this] { poll(); });
    }
    // Filled once, when the menu is found, in menu order and without separators. Disabled entries
    // appear here as well as in the second list.
    QStringList entries;
    QStringList disabled;

private:
    // Looks for an open popup every 10 ms until there is one, then handles that single menu and
    // stops. It leaves the menu closed in either branch, otherwise the test would hang in the
    // menu's event loop.
    void poll()
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            QTimer::singleShot(10, this, [this] { poll(); });
            return;
        }
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            entries.append(action->text());
            if (!action->isEnabled()) {
                disabled.append(action->text());
            }
            // A disabled entry with the wanted text is not chosen, so the menu is then closed
            // without triggering anything.
            if (action->text() == _text && action->isEnabled()) {
                chosen = action;
            }
        }
        if (chosen != nullptr) {
            // The entry is made active and confirmed with Return, so it is triggered through the
            // menu's own key handling, which also closes the menu.
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            menu->close();
        }
    }
    QString _text;
};

// Finds a column by its header text, so tests need not fix the order of metadata columns. Gives -1
// when no header matches; callers that need certainty check for a value above 0, since column 0
// holds the tick boxes.
int column_of(const ConversationTable& panel, const QString& name)
{
    auto* model = panel.model();
    for (int column = 0; column < model->columnCount(); ++column) {
        if (model->headerData(column, Qt::Horizontal).toString() == name) {
            return column;
        }
    }
    return -1;
}

}  // namespace

// Qt Test runs the private slots as tests, apart from initTestCase, init, cleanup and the slots
// ending in _data. Such a _data slot supplies the rows for the test of the same name, and init and
// cleanup run around each of those rows too.
class TestTablePanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void group_thousands_data();
    void group_thousands();
    void starts_empty();
    void row_count_line_with_separators();
    void zero_line_file_shows_empty_panel();
    void no_file_hint_in_the_empty_table();
    void action_strip_follows_ticks();
    void corner_box_follows_visible_ticks();
    void corner_box_without_file_stays_unticked();
    void select_header_click_toggles_all();
    void inverse_selection();
    void column_widths_round_trip();
    void automatic_fitting_limits();
    void clicks_open_only_data_cells();
    void context_menu_on_row_data();
    void context_menu_on_row();
    void context_menu_below_rows();
    void insert_and_delete_need_a_handler();
    void delete_asks_before_requesting_data();
    void delete_asks_before_requesting();
    void export_writes_ticked_lines();
    void export_refuses_the_open_file();
    void select_row_selects_and_ignores_hidden();
    void hover_follows_the_mouse();
    void options_card_toggle();

private:
    std::shared_ptr<FileCache> make_file(const QByteArray& bytes);
    std::shared_ptr<FileCache> make_chat_file(int lines);
    void tick(int row);

    // Lives as long as the test object, so files from earlier tests stay on disk until the whole
    // run ends and are then removed together.
    QTemporaryDir _dir;
    // Raised before use, so the first file is panel1.jsonl. It is not reset between tests, which
    // keeps a new file from overwriting one that an earlier cache was built on.
    int _file_number = 0;
    // Replaced for each test, so ticks, filters, column widths and signal connections do not carry
    // over.
    std::unique_ptr<ConversationTable> _panel;
};

void TestTablePanel::initTestCase()
{
    // Without a usable temporary folder no test file can be written; a failure here makes Qt Test
    // skip the remaining tests.
    QVERIFY(_dir.isValid());
}

void TestTablePanel::init()
{
    _panel = std::make_unique<ConversationTable>();
    // The fixed size matters to the tests that point below the last row: three rows must leave
    // free space in the viewport.
    _panel->resize(1000, 600);
    _panel->show();
    // Mouse positions and painted pixels mean something only after the window has been laid out
    // and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(_panel.get()));
}

void TestTablePanel::cleanup()
{
    // Destroying the panel also ends the connections made from it with the test object as
    // receiver, so a handler connected in one test does not enable commands in the next.
    _panel.reset();
}

// Writes the bytes unchanged and scans the file before returning, so callers get a cache that is
// ready for set_index.
std::shared_ptr<FileCache> TestTablePanel::make_file(const QByteArray& bytes)
{
    const QString path = _dir.filePath(QStringLiteral("panel%1.jsonl").arg(++_file_number));
    write_file(path, bytes);
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

// Joins chat_line(0) up to chat_line(lines - 1), so the argument of chat_line is also the
// zero-based line number in the file.
std::shared_ptr<FileCache> TestTablePanel::make_chat_file(int lines)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += chat_line(i);
    }
    return make_file(bytes);
}

void TestTablePanel::tick(int row)
{
    QVERIFY(_panel->model()->setData(_panel->model()->index(row, 0), Qt::Checked, Qt::CheckStateRole));
}

void TestTablePanel::group_thousands_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    // The rows sit on both sides of the first separator (999 and 1000), cover a full leading group
    // and a short one, and check that a minus sign is not counted as a digit.
    QTest::newRow("0") << qint64(0) << "0";
    QTest::newRow("999") << qint64(999) << "999";
    QTest::newRow("1000") << qint64(1000) << "1,000";
    QTest::newRow("12345") << qint64(12345) << "12,345";
    QTest::newRow("1234567") << qint64(1234567) << "1,234,567";
    QTest::newRow("10 million") << qint64(10000000) << "10,000,000";
    QTest::newRow("negative") << qint64(-1234) << "-1,234";
}

void TestTablePanel::group_thousands()
{
    QFETCH(qint64, value);
    QFETCH(QString, text);
    // The namespace is needed because the test slot has the same name and would otherwise hide the
    // function under test.
    QCOMPARE(kestrune::group_thousands(value), text);
}

void TestTablePanel::starts_empty()
{
    QCOMPARE(_panel->row_count_label->text(), QStringLiteral("Showing 0 of 0 conversations"));
    // isHidden reads the widget's own hidden flag, so the result does not depend on whether a
    // parent happens to be on screen.
    QVERIFY(_panel->action_strip->isHidden());
    QVERIFY(_panel->progress_bar->isHidden());
    QVERIFY(_panel->empty_state_panel->isHidden());
    QVERIFY(_panel->settings_container->isHidden());
    // The button is checked while the options are collapsed, the reverse of what a checked state
    // might suggest.
    QVERIFY(_panel->btn_toggle_settings->isChecked());
    QCOMPARE(_panel->btn_toggle_settings->text(), QStringLiteral("▶ Dataset Options"));
    // Without a file only the tick column remains, and it has no entry in the recorded widths.
    QCOMPARE(_panel->model()->columnCount(), 1);
    QVERIFY(_panel->get_column_widths().isEmpty());
}

void TestTablePanel::row_count_line_with_separators()
{
    const auto cache = make_chat_file(1234);
    _panel->set_index(cache, get_system_validators());
    QCOMPARE(_panel->row_count_label->text(), QStringLiteral("Showing 1,234 of 1,234 conversations"));
    // The visible rows are given as file line numbers. They are set directly on the model, so the
    // label is refreshed by an explicit call before it is read.
    _panel->model()->set_visible_rows({1, 5, 1000});
    _panel->_update_row_count_label();
    QCOMPARE(_panel->row_count_label->text(), QStringLiteral("Showing 3 of 1,234 conversations"));
    QVERIFY(!_panel->table->isHidden());
    QVERIFY(_panel->empty_state_panel->isHidden());

    // A null cache means no file is open, and the total goes back to 0 along with the visible
    // count.
    _panel->set_index(nullptr);
    QCOMPARE(_panel->row_count_label->text(), QStringLiteral("Showing 0 of 0 conversations"));
}

void TestTablePanel::no_file_hint_in_the_empty_table()
{
    auto* view = static_cast<ConversationTableView*>(_panel->table);
    QCOMPARE(ConversationTable::NO_FILE_HINT,
             QStringLiteral("Choose a dataset in the folder pane on the left, or drop a file here"));
    QCOMPARE(view->placeholder_text(), ConversationTable::NO_FILE_HINT);
    // The placeholder property alone would not prove that the text is drawn, so the painted pixels
    // are checked as well.
    QVERIFY(ink_in_middle(view));

    _panel->set_index(make_chat_file(3), get_system_validators());
    QVERIFY(view->placeholder_text().isEmpty());
    // A filter that hides every row is no call to open a file.
    _panel->model()->set_visible_rows({});
    _panel->_update_row_count_label();
    // An empty list of visible rows means that nothing matches. It does not lift the filter;
    // reset_filter does that.
    QCOMPARE(view->row_count(), 0);
    QVERIFY(!ink_in_middle(view));

    _panel->set_index(nullptr);
    QCOMPARE(view->placeholder_text(), ConversationTable::NO_FILE_HINT);
    QVERIFY(ink_in_middle(view));
}

void TestTablePanel::zero_line_file_shows_empty_panel()
{
    // Lines that are empty or hold only spaces are not counted, so this file of two such lines has
    // 0 conversations. An open file without conversations swaps the table for the empty panel,
    // whereas having no file leaves the table in place.
    _panel->set_index(make_file(QByteArray("\n  \n")), get_system_validators());
    QCOMPARE(_panel->row_count_label->text(), QStringLiteral("Showing 0 of 0 conversations"));
    QVERIFY(_panel->table->isHidden());
    QVERIFY(!_panel->empty_state_panel->isHidden());
    QCOMPARE(_panel->empty_title_label->text(), QStringLiteral("This dataset is empty"));
    QCOMPARE(_panel->btn_add_first->text(), QStringLiteral("➕ Add First Conversation"));

    // Back to a file with lines: the table returns.
    _panel->set_index(make_chat_file(2), get_system_validators());
    QVERIFY(!_panel->table->isHidden());
    QVERIFY(_panel->empty_state_panel->isHidden());
}

void TestTablePanel::action_strip_follows_ticks()
{
    _panel->set_index(make_chat_file(1500), get_system_validators());
    QVERIFY(_panel->action_strip->isHidden());
    tick(3);
    QVERIFY(!_panel->action_strip->isHidden());
    // The label uses the plural for a single conversation too.
    QCOMPARE(_panel->selection_label->text(), QStringLiteral("1 conversations selected"));
    _panel->select_all_visible();
    // With no filter set, selecting all visible rows reaches all 1,500 lines, not just those
    // scrolled into view.
    QCOMPARE(_panel->selection_label->text(), QStringLiteral("1,500 conversations selected"));
    _panel->deselect_all_visible();
    QVERIFY(_panel->action_strip->isHidden());

    // A new file starts without ticks on screen.
    tick(0);
    _panel->set_index(make_chat_file(3), get_system_validators());
    QVERIFY(_panel->action_strip->isHidden());
    QVERIFY(!_panel->corner_checkbox->isChecked());
}

// The box is ticked exactly while there are visible rows and all of them are ticked. A click on a
// partly ticked table completes the ticks, and only a click on a fully ticked one clears them.
void TestTablePanel::corner_box_follows_visible_ticks()
{
    QVERIFY(_panel->corner_checkbox != nullptr);
    _panel->set_index(make_chat_file(6), get_system_validators());
    QTest::mouseClick(_panel->corner_checkbox, Qt::LeftButton);
    QCOMPARE(_panel->model()->checked_indices.size(), std::int64_t(6));
    QVERIFY(_panel->corner_checkbox->isChecked());
    // Removing one tick of six must be enough to untick the box, even though five rows remain
    // ticked.
    QVERIFY(_panel->model()->setData(_panel->model()->index(2, 0), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!_panel->corner_checkbox->isChecked());
    QTest::mouseClick(_panel->corner_checkbox, Qt::LeftButton);
    QVERIFY(_panel->corner_checkbox->isChecked());
    QTest::mouseClick(_panel->corner_checkbox, Qt::LeftButton);
    QVERIFY(_panel->model()->checked_indices.empty());

    // Ticking every visible line of a filter ticks the box; an empty filter unticks it.
    _panel->model()->set_visible_rows({1, 4});
    tick(0);
    tick(1);
    QVERIFY(_panel->corner_checkbox->isChecked());
    // With no rows, "all are ticked" would hold trivially, so this case needs its own check.
    _panel->model()->set_visible_rows({});
    QVERIFY(!_panel->corner_checkbox->isChecked());
}

void TestTablePanel::corner_box_without_file_stays_unticked()
{
    // A check box flips itself when clicked, so with nothing to tick the panel has to set it back.
    QTest::mouseClick(_panel->corner_checkbox, Qt::LeftButton);
    QVERIFY(!_panel->corner_checkbox->isChecked());
    QVERIFY(_panel->action_strip->isHidden());
}

void TestTablePanel::select_header_click_toggles_all()
{
    _panel->set_index(make_chat_file(4), get_system_validators());
    QHeaderView* header = _panel->table->horizontalHeader();
    // Ten pixels into the section stays inside the 50-pixel tick column and away from the edge,
    // where a press would start resizing.
    const QPoint select_header(header->sectionViewportPosition(0) + 10, header->height() / 2);
    // Header views are scroll areas, so mouse events go to the viewport rather than to the header
    // widget itself.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, select_header);
    QCOMPARE(_panel->model()->checked_indices.size(), std::int64_t(4));
    QVERIFY(_panel->corner_checkbox->isChecked());
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, select_header);
    QVERIFY(_panel->model()->checked_indices.empty());
    // Other headers do not tick.
    const QPoint turns_header(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, turns_header);
    QVERIFY(_panel->model()->checked_indices.empty());
}

void TestTablePanel::inverse_selection()
{
    _panel->set_index(make_chat_file(5), get_system_validators());
    _panel->model()->set_visible_rows({0, 2, 4});
    tick(1);
    QTest::mouseClick(_panel->btn_inverse, Qt::LeftButton);
    QCOMPARE(_panel->model()->checked_indices.sorted(), (std::vector<std::int64_t>{0, 4}));
    _panel->_on_inverse_all_selection();
    QCOMPARE(_panel->model()->checked_indices.sorted(), (std::vector<std::int64_t>{2}));
}

void TestTablePanel::column_widths_round_trip()
{
    const auto cache = make_chat_file(5);
    _panel->set_index(cache, get_system_validators());
    const int turns = column_of(*_panel, QStringLiteral("# Turns"));
    const int lang = column_of(*_panel, QStringLiteral("metadata.lang"));
    const int id = column_of(*_panel, QStringLiteral("root.id"));
    // This rules out both -1 for a missing column and 0 for the tick column before the numbers are
    // used as column positions.
    QVERIFY(turns > 0 && lang > 0 && id > 0);
    _panel->table->setColumnWidth(turns, 77);
    _panel->table->setColumnWidth(lang, 133);
    _panel->table->setColumnWidth(id, 15);  // too narrow to be recorded
    const ColumnWidths widths = _panel->get_column_widths();
    QCOMPARE(widths.value(QStringLiteral("# Turns")), 77);
    QCOMPARE(widths.value(QStringLiteral("metadata.lang")), 133);
    // A width below the accepted minimum is left out of the record instead of being stored, so it
    // cannot come back later. The preview column is left out whatever its width.
    QVERIFY(!widths.contains(QStringLiteral("root.id")));
    QVERIFY(!widths.contains(QStringLiteral("Conversation Preview")));

    // Closing the file removes the columns, so the widths read after the next call come from the
    // passed record and not from leftovers. The positions found above stay valid because the same
    // cache is shown again.
    _panel->set_index(nullptr);
    QVERIFY(_panel->get_column_widths().isEmpty());
    _panel->set_index(cache, get_system_validators(), &widths);
    QCOMPARE(_panel->table->columnWidth(turns), 77);
    QCOMPARE(_panel->table->columnWidth(lang), 133);

    // restore_column_widths skips implausible values.
    ColumnWidths odd;
    odd.insert(QStringLiteral("# Turns"), 5000);
    odd.insert(QStringLiteral("metadata.lang"), 90);
    // Values are judged one by one: 5000 is skipped and the column keeps its 77, while the 90 in
    // the same record is applied.
    _panel->restore_column_widths(odd);
    QCOMPARE(_panel->table->columnWidth(turns), 77);
    QCOMPARE(_panel->table->columnWidth(lang), 90);
}

// Checks how widths are derived when no record is passed: the widest text plus AUTO_FIT_PADDING,
// limited to MAX_AUTO_FIT_WIDTH, with a fixed 50 for the tick column.
void TestTablePanel::automatic_fitting_limits()
{
    QByteArray bytes;
    const QByteArray long_text(400, 'w');
    for (int i = 0; i < 60; ++i) {
        bytes += "{\"metadata\":{\"note\":\"" + long_text + "\",\"empty\":\"\",\"short\":\"ok\"},"
                 "\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}\n";
    }
    _panel->set_index(make_file(bytes), get_system_validators());
    const QFontMetrics metrics(_panel->table->font());
    QTableView* table = _panel->table;
    QCOMPARE(table->columnWidth(0), 50);
    QCOMPARE(table->columnWidth(column_of(*_panel, QStringLiteral("metadata.note"))), MAX_AUTO_FIT_WIDTH);
    // The header text does not widen a metadata column. With only empty values the width is the
    // bare padding, and the "short" column below is as wide as "ok" plus the padding.
    QCOMPARE(table->columnWidth(column_of(*_panel, QStringLiteral("metadata.empty"))), AUTO_FIT_PADDING);
    QCOMPARE(table->columnWidth(column_of(*_panel, QStringLiteral("metadata.short"))),
             metrics.horizontalAdvance(QStringLiteral("ok")) + AUTO_FIT_PADDING);
    // The count columns are different: their header is wider than the small numbers below it and
    // sets the width.
    QCOMPARE(table->columnWidth(column_of(*_panel, QStringLiteral("# Turns"))),
             metrics.horizontalAdvance(QStringLiteral("# Turns")) + AUTO_FIT_PADDING);
    QCOMPARE(table->columnWidth(column_of(*_panel, QStringLiteral("# System"))),
             metrics.horizontalAdvance(QStringLiteral("# System")) + AUTO_FIT_PADDING);
    const int preview = column_of(*_panel, QStringLiteral("Conversation Preview"));
    QCOMPARE(preview, _panel->model()->columnCount() - 1);
    // Column 0 is fixed and the last column is the preview, so the limit is checked for the
    // columns in between.
    for (int column = 1; column < preview; ++column) {
        QVERIFY2(table->columnWidth(column) <= MAX_AUTO_FIT_WIDTH, qPrintable(QString::number(column)));
    }
}

void TestTablePanel::clicks_open_only_data_cells()
{
    _panel->set_index(make_chat_file(5), get_system_validators());
    _panel->model()->set_visible_rows({1, 3});
    QSignalSpy opened(_panel.get(), &ConversationTable::conversation_selected);
    QTableView* table = _panel->table;
    const QRect cell = table->visualRect(_panel->model()->index(1, 2));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(opened.count(), 1);
    // takeFirst also removes the recorded emission, so the later checks can expect a count of 0.
    QCOMPARE(opened.takeFirst().at(0).toLongLong(), qint64(3));

    // The check-box column does not open the row.
    const QRect box_cell = table->visualRect(_panel->model()->index(0, 0));
    // With a column 50 pixels wide, 15 to the right of the centre is still inside column 0 but off
    // its middle, so the whole cell is covered by the rule and not just the box.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box_cell.center() + QPoint(15, 0));
    QCOMPARE(opened.count(), 0);

    // A right click opens the context menu, not the row.
    MenuPicker picker{QString()};
    QTest::mouseClick(table->viewport(), Qt::RightButton, {}, cell.center());
    // A simulated right click sends only press and release. The context-menu event that the
    // platform would normally add has to be sent separately.
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, cell.center(), table->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(table->viewport(), &menu_event);
    QCOMPARE(opened.count(), 0);
}

void TestTablePanel::context_menu_on_row_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<QString>("position");
    QTest::newRow("open") << "👁 Open in Single Conversation mode" << "open" << qint64(16) << "";
    QTest::newRow("before") << "Insert New Conversation Before #17" << "insert" << qint64(16) << "before";
    QTest::newRow("after") << "Insert New Conversation After #17" << "insert" << qint64(16) << "after";
}

void TestTablePanel::context_menu_on_row()
{
    QFETCH(QString, entry);
    QFETCH(QString, signal);
    QFETCH(qint64, line);
    QFETCH(QString, position);
    _panel->set_index(make_chat_file(20), get_system_validators());
    _panel->model()->set_visible_rows({2, 16, 19});
    QSignalSpy opened(_panel.get(), &ConversationTable::conversation_selected);
    QSignalSpy inserted(_panel.get(), &ConversationTable::insert_requested);
    // A handler for insertion exists.
    connect(_panel.get(), &ConversationTable::insert_requested, this, [] {});

    MenuPicker picker(entry);
    const QPoint at = _panel->table->visualRect(_panel->model()->index(1, 2)).center();
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, at, _panel->table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(_panel->table->viewport(), &menu_event);
    QCOMPARE(picker.entries,
             (QStringList{"👁 Open in Single Conversation mode", "Insert New Conversation Before #17",
                          "Insert New Conversation After #17"}));
    if (signal == QStringLiteral("open")) {
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().at(0).toLongLong(), line);
        // The other signal is checked too, so an entry that triggered both actions would fail.
        QCOMPARE(inserted.count(), 0);
    } else {
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().at(0).toLongLong(), line);
        QCOMPARE(inserted.first().at(1).toString(), position);
        QCOMPARE(opened.count(), 0);
    }
}

void TestTablePanel::context_menu_below_rows()
{
    _panel->set_index(make_chat_file(3), get_system_validators());
    QSignalSpy inserted(_panel.get(), &ConversationTable::insert_requested);
    connect(_panel.get(), &ConversationTable::insert_requested, this, [] {});
    MenuPicker picker(QStringLiteral("Insert New Conversation at End"));
    const QPoint below(50, _panel->table->viewport()->height() - 5);
    // Confirms that the point really misses the rows; otherwise the row menu would open and the
    // test would check the wrong thing.
    QVERIFY(!_panel->table->indexAt(below).isValid());
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, below, _panel->table->viewport()->mapToGlobal(below));
    QApplication::sendEvent(_panel->table->viewport(), &menu_event);
    QCOMPARE(picker.entries, QStringList{"Insert New Conversation at End"});
    QCOMPARE(inserted.count(), 1);
    // Inserting at the end is reported as "after" the last line: three lines have 2 as their last
    // index, so no separate position value is needed.
    QCOMPARE(inserted.first().at(0).toLongLong(), qint64(2));
    QCOMPARE(inserted.first().at(1).toString(), QStringLiteral("after"));
}

void TestTablePanel::insert_and_delete_need_a_handler()
{
    // Without anything to carry out an insertion or deletion, the commands are offered
    // disabled instead of silently doing nothing.
    _panel->set_index(make_chat_file(3), get_system_validators());
    tick(0);
    QVERIFY(!_panel->btn_delete->isEnabled());
    // Export is carried out by the panel itself and so stays enabled without any outside handler.
    QVERIFY(_panel->btn_export->isEnabled());
    // The wanted entry is disabled here, so the picker records it and closes the menu without
    // choosing.
    MenuPicker picker(QStringLiteral("Insert New Conversation Before #1"));
    const QPoint at = _panel->table->visualRect(_panel->model()->index(0, 2)).center();
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, at, _panel->table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(_panel->table->viewport(), &menu_event);
    QCOMPARE(picker.disabled,
             (QStringList{"Insert New Conversation Before #1", "Insert New Conversation After #1"}));

    connect(_panel.get(), &ConversationTable::bulk_delete_requested, this, [] {});
    // The handler is connected after the tick that last updated the strip, so the button state is
    // worked out again by this call.
    _panel->_update_action_strip();
    QVERIFY(_panel->btn_delete->isEnabled());
}

void TestTablePanel::delete_asks_before_requesting_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("requests");
    QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
    QTest::newRow("no") << int(QMessageBox::No) << 0;
}

void TestTablePanel::delete_asks_before_requesting()
{
    QFETCH(int, answer);
    QFETCH(int, requests);
    _panel->set_index(make_chat_file(1200), get_system_validators());
    connect(_panel.get(), &ConversationTable::bulk_delete_requested, this, [] {});
    QSignalSpy deleted(_panel.get(), &ConversationTable::bulk_delete_requested);
    // Nothing ticked: no question.
    {
        // The responder is confined to this block, so it is gone before the second one waits for
        // the real question.
        ModalResponder responder(static_cast<QMessageBox::StandardButton>(answer));
        _panel->_on_delete_selected();
        QVERIFY(responder.seen.isEmpty());
    }
    // The ticks are made in descending order, yet the signal must list the lines in ascending
    // order, as {2, 7}.
    tick(7);
    tick(2);
    ModalResponder responder(static_cast<QMessageBox::StandardButton>(answer));
    QTest::mouseClick(_panel->btn_delete, Qt::LeftButton);
    QCOMPARE(responder.seen.size(), 1);
    QCOMPARE(responder.seen.first().title, QStringLiteral("Confirm Deletion"));
    QCOMPARE(responder.seen.first().text,
             QStringLiteral("Are you sure you want to delete 2 conversations? This will rewrite the file on disk."));
    // The spy has been active since before the call with nothing ticked, so this count also shows
    // that the first call requested nothing.
    QCOMPARE(deleted.count(), requests);
    if (requests == 1) {
        QCOMPARE(deleted.first().at(0).value<QList<qint64>>(), (QList<qint64>{2, 7}));
    }
    // The panel deletes nothing itself.
    QCOMPARE(_panel->model()->checked_indices.size(), std::int64_t(2));
}

void TestTablePanel::export_writes_ticked_lines()
{
    QByteArray bytes;
    for (int i = 0; i < 6; ++i) {
        bytes += chat_line(i);
    }
    const auto cache = make_file(bytes);
    _panel->set_index(cache, get_system_validators());
    tick(4);
    tick(1);
    const QString target = _dir.filePath(QStringLiteral("exported"));
    ModalResponder responder;
    // The path is passed in directly, which keeps the file dialog out of the test. The result is
    // true only when the export succeeded.
    QVERIFY(_panel->_export_selection_to(target));
    QCOMPARE(responder.seen.size(), 1);
    QCOMPARE(responder.seen.first().title, QStringLiteral("Export Complete"));
    QCOMPARE(responder.seen.first().text, QStringLiteral("Successfully exported 2 conversations."));
    QFile file(target);  // no extension is added
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), chat_line(1) + chat_line(4));
}

void TestTablePanel::export_refuses_the_open_file()
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += chat_line(i);
    }
    const auto cache = make_file(bytes);
    _panel->set_index(cache, get_system_validators());
    tick(0);
    {
        ModalResponder responder;
        // Writing to the file that is being read could destroy the source before its lines are
        // copied, so the export must stop before touching it.
        QVERIFY(!_panel->_export_selection_to(QString::fromStdString(cache->filepath())));
        QCOMPARE(responder.seen.size(), 1);
        QCOMPARE(responder.seen.first().title, QStringLiteral("Export Failed"));
        QVERIFY(responder.seen.first().text.startsWith(QStringLiteral("Could not export conversations: ")));
    }
    QFile file(QString::fromStdString(cache->filepath()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing the whole content proves that the refused export neither truncated nor rewrote the
    // file, and the tick is kept so the user can try another target.
    QCOMPARE(file.readAll(), bytes);
    QCOMPARE(_panel->model()->checked_indices.size(), std::int64_t(1));

    // A folder that cannot take the file fails the same way.
    ModalResponder second;
    // The folders in this path do not exist, and the export is expected to report that rather than
    // create them.
    QVERIFY(!_panel->_export_selection_to(_dir.filePath(QStringLiteral("missing/folder/out.jsonl"))));
    QCOMPARE(second.seen.size(), 1);
    QCOMPARE(second.seen.first().title, QStringLiteral("Export Failed"));
}

void TestTablePanel::select_row_selects_and_ignores_hidden()
{
    _panel->set_index(make_chat_file(200), get_system_validators());
    _panel->model()->set_visible_rows({5, 150, 160});
    _panel->select_row(150);
    QModelIndexList rows = _panel->table->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 1);
    _panel->select_row(151);
    rows = _panel->table->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 1);

    _panel->model()->reset_filter();
    _panel->select_row(180);
    rows = _panel->table->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 180);
    // Scrolled so that the row is on screen.
    QVERIFY(_panel->table->viewport()->rect().intersects(_panel->table->visualRect(rows.first())));
}

void TestTablePanel::hover_follows_the_mouse()
{
    _panel->set_index(make_chat_file(3), get_system_validators());
    auto* delegate = qobject_cast<HoverDelegate*>(_panel->table->itemDelegate());
    QVERIFY(delegate != nullptr);
    // A hover row of -1 means that no row is highlighted.
    QCOMPARE(delegate->hover_row, -1);
    QWidget* viewport = _panel->table->viewport();
    const QPoint over_row = _panel->table->visualRect(_panel->model()->index(1, 1)).center();
    // The event is built by hand, with no button pressed, so the result does not depend on where
    // the real pointer is.
    QMouseEvent move(QEvent::MouseMove, over_row, viewport->mapToGlobal(over_row), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QCOMPARE(delegate->hover_row, 1);
    const QPoint below(10, viewport->height() - 3);
    QMouseEvent move_away(QEvent::MouseMove, below, viewport->mapToGlobal(below), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
    QApplication::sendEvent(viewport, &move_away);
    QCOMPARE(delegate->hover_row, -1);
    // The highlight is set again first, so that the leave event has something to clear.
    QApplication::sendEvent(viewport, &move);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    QCOMPARE(delegate->hover_row, -1);
}

void TestTablePanel::options_card_toggle()
{
    QSignalSpy toggled(_panel.get(), &ConversationTable::settings_collapse_toggled);
    QTest::mouseClick(_panel->btn_toggle_settings, Qt::LeftButton);
    QCOMPARE(toggled.count(), 1);
    // The argument is the new collapsed state. The options start collapsed, so the first click
    // opens them and reports false.
    QCOMPARE(toggled.first().at(0).toBool(), false);
    QVERIFY(!_panel->settings_container->isHidden());
    QCOMPARE(_panel->btn_toggle_settings->text(), QStringLiteral("▼ Dataset Options"));
    // A change made by code updates the button and the container but emits nothing; only the click
    // above is counted. Callers can therefore apply a stored state without being told about it.
    _panel->set_settings_collapsed(true);
    QCOMPARE(toggled.count(), 1);
    QVERIFY(_panel->settings_container->isHidden());
    QCOMPARE(_panel->btn_toggle_settings->text(), QStringLiteral("▶ Dataset Options"));
    QVERIFY(_panel->btn_toggle_settings->isChecked());
    _panel->set_settings_collapsed(false);
    QCOMPARE(toggled.count(), 1);
    QVERIFY(!_panel->settings_container->isHidden());
}

// The test class is declared in a source file, so the moc output has to be included after it for
// its meta-object to be built.
KESTRUNE_UI_TEST_MAIN(TestTablePanel)
#include "tst_table_panel.moc"
