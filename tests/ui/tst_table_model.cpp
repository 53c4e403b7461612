/*
 * Exercises ConversationTableModel on its own, without a panel or a view. Tests that need data
 * write generated chat lines to a file, scan it into a FileCache and pass that to set_index();
 * from then on the model translates between table rows and file lines. set_visible_rows() narrows
 * this mapping, and row headers, ticks and neighbour lookups have to follow it. Ticks belong to
 * file lines and not to rows. Models are local to each test, so only the temporary directory and
 * the file counter are shared.
 */
#include "ui_test_support.h"

#include "files/file_cache.h"
#include "table/conversation_table_model.h"
#include "validation/validators.h"

#include <QBrush>
#include <QSignalSpy>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Backgrounds expected for a syntax failure and a string failure. They are compared as exact
// colours, so they must match what the model delivers.
const QColor SYNTAX_COLOUR(255, 200, 200);
const QColor STRING_COLOUR(255, 220, 150);

}  // namespace

class TestTableModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void without_file();
    void columns_follow_the_file();
    void header_numbers_after_filtering();
    void ticks_kept_only_for_visible_lines();
    void set_data_rejects_other_cells_and_roles_data();
    void set_data_rejects_other_cells_and_roles();
    void cell_texts_and_check_states();
    void colours_and_override_texts_data();
    void colours_and_override_texts();
    void next_and_previous_line_data();
    void next_and_previous_line();
    void set_index_shows_every_line_and_clears_ticks();

private:
    std::shared_ptr<FileCache> make_file(int lines);
    QTemporaryDir _dir;
    // Lives as long as the test object, so each call to make_file() gets a new name in the shared
    // directory.
    int _file_number = 0;
};

void TestTableModel::initTestCase()
{
    QVERIFY(_dir.isValid());
}

std::shared_ptr<FileCache> TestTableModel::make_file(int lines)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i) {
        // The turn count runs 1, 2, 3, 1, 2 and so on, which makes neighbouring lines differ in
        // their turns column.
        bytes += chat_line(i, 1 + i % 3);
    }
    const QString path = _dir.filePath(QStringLiteral("data%1.jsonl").arg(++_file_number));
    write_file(path, bytes);
    auto cache = std::make_shared<FileCache>(path.toStdString());
    cache->scan();
    return cache;
}

// Without a file the model keeps its tick column but has no rows, and lookups answer with an empty
// variant or -1.
void TestTableModel::without_file()
{
    ConversationTableModel model;
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Select"));
    QVERIFY(!model.headerData(1, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::CheckStateRole).isValid());
    QCOMPARE(model.get_line_index(0), qint64(-1));
    QVERIFY(model._get_enabled_vids().empty());
    // Resetting the filter shows every line of the file; with no file that must still be none.
    model.reset_filter();
    QCOMPARE(model.rowCount(), 0);
}

void TestTableModel::columns_follow_the_file()
{
    ConversationTableModel model;
    const auto cache = make_file(4);
    model.set_index(cache, get_system_validators());
    QCOMPARE(model.columnCount(), static_cast<int>(cache->available_columns.size()) + 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Select"));
    for (std::size_t k = 0; k < cache->available_columns.size(); ++k) {
        // Entry k of available_columns sits in table column k + 1, because column 0 holds the
        // ticks and has no entry in that list.
        QCOMPARE(model.headerData(static_cast<int>(k) + 1, Qt::Horizontal).toString(),
                 QString::fromStdString(cache->available_columns[k]));
    }
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("# Turns"));
    QCOMPARE(model.headerData(model.columnCount() - 1, Qt::Horizontal).toString(), QStringLiteral("Conversation Preview"));
    // Valid columns end at columnCount() - 1, so this asks for the first one out of range.
    QVERIFY(!model.headerData(model.columnCount(), Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(1, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void TestTableModel::header_numbers_after_filtering()
{
    ConversationTableModel model;
    model.set_index(make_file(12), get_system_validators());
    // Created after set_index(), so the single signal counted below comes from set_visible_rows().
    QSignalSpy strip(&model, &ConversationTableModel::selection_state_changed);
    model.set_visible_rows({3, 10, 11});
    QCOMPARE(strip.count(), 1);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("4"));
    QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("11"));
    QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("12"));
    QVERIFY(!model.headerData(3, Qt::Vertical).isValid());
    QCOMPARE(model.get_line_index(1), qint64(10));
    // Three rows are visible, so row 3 is the first one past the end. Rows out of range on either
    // side give -1.
    QCOMPARE(model.get_line_index(3), qint64(-1));
    QCOMPARE(model.get_line_index(-1), qint64(-1));

    model.reset_filter();
    QCOMPARE(model.rowCount(), 12);
    QCOMPARE(model.headerData(11, Qt::Vertical).toString(), QStringLiteral("12"));
}

void TestTableModel::ticks_kept_only_for_visible_lines()
{
    ConversationTableModel model;
    model.set_index(make_file(12), get_system_validators());
    model.set_visible_rows({3, 10, 11});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy strip(&model, &ConversationTableModel::selection_state_changed);
    QVERIFY(model.setData(model.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(2, 0), static_cast<int>(Qt::Checked), Qt::CheckStateRole));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(strip.count(), 2);
    QCOMPARE(model.checked_indices.sorted(), (std::vector<std::int64_t>{10, 11}));

    model.set_visible_rows({3, 10});
    QCOMPARE(model.checked_indices.sorted(), (std::vector<std::int64_t>{10}));
    QCOMPARE(model.data(model.index(1, 0), Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Checked));
    QCOMPARE(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), static_cast<int>(Qt::Unchecked));

    // Unticking goes through the same path.
    QVERIFY(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(model.checked_indices.empty());
}

// Each case differs in one respect from a call that is accepted, which is column 0 of an existing
// row with CheckStateRole.
void TestTableModel::set_data_rejects_other_cells_and_roles_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::newRow("data column") << 0 << 1 << int(Qt::CheckStateRole);
    QTest::newRow("display role") << 0 << 0 << int(Qt::DisplayRole);
    QTest::newRow("edit role") << 0 << 0 << int(Qt::EditRole);
    QTest::newRow("row out of range") << 5 << 0 << int(Qt::CheckStateRole);
}

void TestTableModel::set_data_rejects_other_cells_and_roles()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    ConversationTableModel model;
    model.set_index(make_file(3), get_system_validators());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The file has three lines, so the case with row 5 takes the second branch and hands the model
    // an invalid index.
    const QModelIndex index = row < model.rowCount() ? model.index(row, column) : QModelIndex();
    QVERIFY(!model.setData(index, Qt::Checked, role));
    QCOMPARE(changed.count(), 0);
    QVERIFY(model.checked_indices.empty());
}

void TestTableModel::cell_texts_and_check_states()
{
    ConversationTableModel model;
    const auto cache = make_file(3);
    model.set_index(cache, get_system_validators());
    const int turns = 1;
    // The column is found by its header text, since its position depends on the columns the file
    // offers. If it is not found, -1 remains and the check after the loop fails.
    int lang = -1;
    for (int column = 1; column < model.columnCount(); ++column) {
        if (model.headerData(column, Qt::Horizontal).toString() == QStringLiteral("metadata.lang")) {
            lang = column;
        }
    }
    QVERIFY(lang > 0);
    QCOMPARE(model.data(model.index(0, turns)).toString(), QStringLiteral("1.0"));
    QCOMPARE(model.data(model.index(1, turns)).toString(), QStringLiteral("2.0"));
    QCOMPARE(model.data(model.index(2, lang)).toString(), QStringLiteral("en"));
    QCOMPARE(model.data(model.index(0, model.columnCount() - 1)).toString(),
             QStringLiteral("User: question 0 | Assistant: answer 0"));
    // The tick column has a check state but no text, and the data columns the other way round. A
    // line without failures also gives no colours.
    QVERIFY(!model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    QVERIFY(!model.data(model.index(0, 1), Qt::CheckStateRole).isValid());
    QVERIFY(!model.data(model.index(0, 1), Qt::ToolTipRole).isValid());
    QVERIFY(!model.data(model.index(0, 1), Qt::BackgroundRole).isValid());
    QVERIFY(!model.data(model.index(0, 1), Qt::ForegroundRole).isValid());

    QCOMPARE(model.flags(model.index(0, 0)),
             Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    QCOMPARE(model.flags(model.index(0, 2)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::ItemIsEnabled));
}

void TestTableModel::colours_and_override_texts_data()
{
    QTest::addColumn<QStringList>("failing");
    QTest::addColumn<QStringList>("highlighted");
    QTest::addColumn<bool>("string_enabled");
    // A default QColor() is invalid and stands for a line without any background.
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QString>("turns_text");
    QTest::addColumn<QString>("preview_text");

    const QString normal_preview = QStringLiteral("User: question 0 | Assistant: answer 0");
    QTest::newRow("no failure") << QStringList{} << QStringList{} << true << QColor() << "1.0" << normal_preview;
    // The syntax failure needs no entry in the highlighted list. It also replaces the turns with
    // N/A, which a string failure does not.
    QTest::newRow("syntax failure is always shown")
        << QStringList{"json_validity"} << QStringList{} << true << SYNTAX_COLOUR << "N/A" << "⚠ JSON invalid";
    QTest::newRow("string failure, highlight off")
        << QStringList{"json_string_validity"} << QStringList{} << true << QColor() << "1.0" << normal_preview;
    QTest::newRow("string failure, highlight on")
        << QStringList{"json_string_validity"} << QStringList{"json_string_validity"} << true << STRING_COLOUR << "1.0"
        << "⚠ JSON string issue";
    // The string failure is listed first and its highlight is on, yet colour and texts come from
    // the syntax failure, so the order of recording does not decide.
    QTest::newRow("both failures: higher priority wins")
        << QStringList{"json_string_validity", "json_validity"} << QStringList{"json_string_validity"} << true
        << SYNTAX_COLOUR << "N/A" << "⚠ JSON invalid";
    // Switching the validator off takes away only the replacement text. The recorded failure and
    // the highlight are still enough for the colour.
    QTest::newRow("string validator switched off: colour without override")
        << QStringList{"json_string_validity"} << QStringList{"json_string_validity"} << false << STRING_COLOUR << "1.0"
        << normal_preview;
    QTest::newRow("failure of an unknown validator")
        << QStringList{"other_rule"} << QStringList{"other_rule"} << true << QColor() << "1.0" << normal_preview;
}

void TestTableModel::colours_and_override_texts()
{
    QFETCH(QStringList, failing);
    QFETCH(QStringList, highlighted);
    QFETCH(bool, string_enabled);
    QFETCH(QColor, background);
    QFETCH(QString, turns_text);
    QFETCH(QString, preview_text);

    const auto cache = make_file(2);
    for (const QString& id : failing) {
        cache->validation_registry.add_failure(id.toStdString(), 0);
    }
    auto validators = get_system_validators();
    // Relies on the string validator being the second entry from get_system_validators(). With
    // another order this would switch the wrong one.
    validators[1]->enabled = string_enabled;
    ConversationTableModel model;
    model.set_index(cache, validators);
    for (const QString& id : highlighted) {
        // The ids go straight into the model's set. That is enough here because data() is asked
        // afterwards and no view has to repaint.
        model.highlighted_vids.insert(id.toStdString());
    }

    const int preview = model.columnCount() - 1;
    const QVariant brush = model.data(model.index(0, 1), Qt::BackgroundRole);
    if (background.isValid()) {
        QVERIFY(brush.isValid());
        QCOMPARE(brush.value<QBrush>().color(), background);
        QCOMPARE(model.data(model.index(0, preview), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::black));
    } else {
        QVERIFY(!brush.isValid());
        QVERIFY(!model.data(model.index(0, 1), Qt::ForegroundRole).isValid());
    }
    // The tick column stays uncoloured even when the line fails.
    QVERIFY(!model.data(model.index(0, 0), Qt::BackgroundRole).isValid());
    QCOMPARE(model.data(model.index(0, 1)).toString(), turns_text);
    QCOMPARE(model.data(model.index(0, preview)).toString(), preview_text);
    // The other line is untouched.
    QVERIFY(!model.data(model.index(1, 1), Qt::BackgroundRole).isValid());
}

void TestTableModel::next_and_previous_line_data()
{
    QTest::addColumn<qint64>("line");
    QTest::addColumn<qint64>("next");
    QTest::addColumn<qint64>("previous");
    // Visible lines: 2, 5, 9. -1 stands for none.
    QTest::newRow("middle row") << qint64(5) << qint64(9) << qint64(2);
    QTest::newRow("first row") << qint64(2) << qint64(5) << qint64(-1);
    QTest::newRow("last row") << qint64(9) << qint64(-1) << qint64(5);
    QTest::newRow("hidden line between rows") << qint64(6) << qint64(9) << qint64(5);
    QTest::newRow("hidden line before the first") << qint64(0) << qint64(2) << qint64(-1);
    QTest::newRow("hidden line after the last") << qint64(11) << qint64(-1) << qint64(9);
}

void TestTableModel::next_and_previous_line()
{
    QFETCH(qint64, line);
    QFETCH(qint64, next);
    QFETCH(qint64, previous);
    ConversationTableModel model;
    model.set_index(make_file(12), get_system_validators());
    model.set_visible_rows({2, 5, 9});
    // A lookup without a neighbour gives an empty optional. Line indices start at 0, so -1 can
    // stand for that in the data table.
    QCOMPARE(model.get_next_physical_index(line).value_or(-1), next);
    QCOMPARE(model.get_prev_physical_index(line).value_or(-1), previous);
}

void TestTableModel::set_index_shows_every_line_and_clears_ticks()
{
    ConversationTableModel model;
    const auto cache = make_file(5);
    model.set_index(cache, get_system_validators());
    model.set_visible_rows({1, 3});
    QVERIFY(model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    // Made after the first load, so it counts only the reset caused by the second.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.set_index(cache, get_system_validators());
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 5);
    QVERIFY(model.checked_indices.empty());
    // A null cache is allowed and takes the model back to a lone tick column without rows. The
    // validators from the earlier load are dropped as well.
    model.set_index(nullptr);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 1);
    QVERIFY(model.validators.empty());
}

KESTRUNE_UI_TEST_MAIN(TestTableModel)
#include "tst_table_model.moc"
