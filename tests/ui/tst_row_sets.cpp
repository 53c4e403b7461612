/*
 * Pins down two containers of line numbers: one maps visible rows to lines and back, either as
 * "all lines" or as an explicit list, and the other holds the ticked lines below a fixed count.
 * The visible set is the argument of the ticked set's bulk commands (insert, erase, invert,
 * retain). Each container is therefore tested alone first, then the bulk commands are compared
 * with a std::set, and finally they run at sizes around 64. Every test calls reset() with the line
 * count before it ticks anything.
 */
#include "table/row_sets.h"

#include <QtTest>

#include <random>
#include <set>

using namespace kestrune;

class TestRowSets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void visible_rows_all_and_list();
    void visible_rows_lookup_data();
    void visible_rows_lookup();
    void checked_lines_single_changes();
    void checked_lines_commands_match_a_plain_set();
    void whole_file_commands_on_word_boundaries_data();
    void whole_file_commands_on_word_boundaries();
};

void TestRowSets::visible_rows_all_and_list()
{
    VisibleRows rows;
    QVERIFY(rows.empty());
    rows.set_all(5);
    QVERIFY(rows.is_all());
    QCOMPARE(rows.size(), std::int64_t(5));
    QCOMPARE(rows.line_at(4), std::int64_t(4));
    // Rows run from 0 to size() - 1. A row outside that range gives -1 in both forms, so callers
    // can test the result instead of checking the row first.
    QCOMPARE(rows.line_at(5), std::int64_t(-1));
    QCOMPARE(rows.to_vector(), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    rows.set_lines({3, 10, 11});
    QVERIFY(!rows.is_all());
    QCOMPARE(rows.size(), std::int64_t(3));
    QCOMPARE(rows.line_at(1), std::int64_t(10));
    QCOMPARE(rows.line_at(-1), std::int64_t(-1));
    std::vector<std::int64_t> seen;
    rows.for_each([&](std::int64_t line) { seen.push_back(line); });
    QCOMPARE(seen, (std::vector<std::int64_t>{3, 10, 11}));
}

void TestRowSets::visible_rows_lookup_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<qint64>("row");
    QTest::addColumn<qint64>("lower_bound");
    // List form: lines 3, 10, 11. All form: lines 0 .. 11.
    QTest::newRow("list, visible") << false << qint64(10) << qint64(1) << qint64(1);
    QTest::newRow("list, hidden between") << false << qint64(5) << qint64(-1) << qint64(1);
    QTest::newRow("list, before first") << false << qint64(0) << qint64(-1) << qint64(0);
    QTest::newRow("list, after last") << false << qint64(12) << qint64(-1) << qint64(3);
    QTest::newRow("all, inside") << true << qint64(7) << qint64(7) << qint64(7);
    QTest::newRow("all, past the end") << true << qint64(12) << qint64(-1) << qint64(12);
    // In the all form a row equals its line, so negative input needs its own limit: no row, and a
    // lower bound of 0 instead of -3.
    QTest::newRow("all, negative") << true << qint64(-3) << qint64(-1) << qint64(0);
}

void TestRowSets::visible_rows_lookup()
{
    QFETCH(bool, all);
    QFETCH(qint64, line);
    QFETCH(qint64, row);
    QFETCH(qint64, lower_bound);
    VisibleRows rows;
    if (all) {
        rows.set_all(12);
    } else {
        rows.set_lines({3, 10, 11});
    }
    QCOMPARE(rows.row_of(line), row);
    QCOMPARE(rows.lower_bound(line), lower_bound);
}

void TestRowSets::checked_lines_single_changes()
{
    CheckedLines checked;
    // With 130 lines, the ticks 0, 64 and 129 fall into three different groups of 64, the last one
    // only partly used.
    checked.reset(130);
    QVERIFY(checked.insert(0));
    QVERIFY(checked.insert(64));
    QVERIFY(checked.insert(129));
    // insert() reports whether the set changed. A duplicate and a line outside 0 .. 129 both
    // return false and leave the size at 3.
    QVERIFY(!checked.insert(64));
    QVERIFY(!checked.insert(130));
    QVERIFY(!checked.insert(-1));
    QCOMPARE(checked.size(), std::int64_t(3));
    QCOMPARE(checked.sorted(), (std::vector<std::int64_t>{0, 64, 129}));
    QVERIFY(checked.erase(64));
    QVERIFY(!checked.erase(64));
    QVERIFY(!checked.contains(64));
    QVERIFY(checked.contains(129));
    checked.clear();
    QVERIFY(checked.empty());
    QVERIFY(checked.sorted().empty());
}

void TestRowSets::checked_lines_commands_match_a_plain_set()
{
    // Random filters and ticks against a plain set: every command keeps the same lines.
    std::mt19937 random(7);
    const std::int64_t line_count = 1000;
    CheckedLines checked;
    checked.reset(line_count);
    std::set<std::int64_t> expected;
    // The generator has a constant seed, so a failing round repeats on the next run. Both sets
    // carry over between rounds, so each command starts from the ticks left by earlier ones.
    for (int round = 0; round < 200; ++round) {
        VisibleRows rows;
        std::vector<std::int64_t> visible;
        if (random() % 4 == 0) {
            rows.set_all(line_count);
            visible = rows.to_vector();
        } else {
            // Walking upwards gives set_lines() an ascending list without duplicates, with about a
            // third of the lines.
            for (std::int64_t line = 0; line < line_count; ++line) {
                if (random() % 3 == 0) {
                    visible.push_back(line);
                }
            }
            rows.set_lines(visible);
        }
        // A filter drops the ticks of hidden lines.
        checked.retain(rows);
        std::set<std::int64_t> kept;
        for (std::int64_t line : visible) {
            if (expected.contains(line)) {
                kept.insert(line);
            }
        }
        expected = kept;
        switch (random() % 4) {
        case 0:
            checked.insert_all(rows);
            expected.insert(visible.begin(), visible.end());
            break;
        case 1:
            checked.erase_all(rows);
            for (std::int64_t line : visible) {
                expected.erase(line);
            }
            break;
        case 2:
            checked.invert(rows);
            for (std::int64_t line : visible) {
                // std::set::erase() returns how many elements it removed, so 0 means the line was
                // not ticked and has to be added.
                if (!expected.erase(line)) {
                    expected.insert(line);
                }
            }
            break;
        default:
            // The check for an empty list keeps the modulo below from dividing by zero.
            for (int k = 0; k < 5 && !visible.empty(); ++k) {
                const std::int64_t line = visible[random() % visible.size()];
                checked.insert(line);
                expected.insert(line);
            }
            break;
        }
        QCOMPARE(checked.sorted(), std::vector<std::int64_t>(expected.begin(), expected.end()));
        QCOMPARE(checked.size(), static_cast<std::int64_t>(expected.size()));
    }
}

void TestRowSets::whole_file_commands_on_word_boundaries_data()
{
    QTest::addColumn<qint64>("line_count");
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one") << qint64(1);
    QTest::newRow("63") << qint64(63);
    QTest::newRow("64") << qint64(64);
    QTest::newRow("65") << qint64(65);
    QTest::newRow("ten million") << qint64(10'000'000);
}

void TestRowSets::whole_file_commands_on_word_boundaries()
{
    QFETCH(qint64, line_count);
    VisibleRows rows;
    rows.set_all(line_count);
    CheckedLines checked;
    checked.reset(line_count);
    checked.insert_all(rows);
    QCOMPARE(checked.size(), line_count);
    QVERIFY(!checked.contains(line_count));
    if (line_count > 0) {
        QVERIFY(checked.contains(line_count - 1));
        QCOMPARE(checked.sorted().back(), line_count - 1);
    }
    checked.invert(rows);
    // Stray ticks past the last line would show up here as a size other than 0.
    QCOMPARE(checked.size(), qint64(0));
    checked.invert(rows);
    QCOMPARE(checked.size(), line_count);
    checked.erase_all(rows);
    QVERIFY(checked.empty());
}

QTEST_APPLESS_MAIN(TestRowSets)
#include "tst_row_sets.moc"
