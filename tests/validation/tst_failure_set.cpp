/*
 * Checks a set of line numbers, held as bits in words, against plainer models: std::set for a long
 * run of random edits, and vectors written by hand for the edges. Members are read back through
 * iteration, so nearly every check also covers ascending order and is paired with one of the size.
 * The remaining tests cover the round trip through bytes, the renumbering after a line is deleted
 * or inserted, and the hand-over of a set to the registry.
 */
#include "validation/failure_set.h"
#include "validation/validation_registry.h"

#include <QTest>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

using kestrune::FailureSet;
using kestrune::ValidationRegistry;

namespace {

std::vector<std::int64_t> members(const FailureSet& set)
{
    return {set.begin(), set.end()};
}

}  // namespace

class TestFailureSet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void agrees_with_ordered_set();
    void word_edges_data();
    void word_edges();
    void negative_lines_are_never_members();
    void shifts_data();
    void shifts();
    void equality_ignores_capacity();
    void bytes_past_the_last_line_are_dropped();
    void registry_takes_over_a_set();
};

// Random inserts and erases over a range that spans many words, checked step by step
// against std::set, including the iteration order.
void TestFailureSet::agrees_with_ordered_set()
{
    // The fixed seed repeats the same steps on each run, so a failure can be reproduced.
    std::mt19937_64 random(7);
    FailureSet set;
    std::set<std::int64_t> model;
    for (int step = 0; step < 20000; ++step) {
        const std::int64_t line = static_cast<std::int64_t>(random() % 5000);
        // About one step in three erases, so the set grows while existing lines are still often
        // hit.
        if (random() % 3 == 0) {
            // The return values follow std::set: erase gives the number removed, 0 or 1, and
            // insert tells whether the line was new.
            QCOMPARE(set.erase(line), model.erase(line));
        } else {
            QCOMPARE(set.insert(line), model.insert(line).second);
        }
        QCOMPARE(set.size(), model.size());
    }
    QCOMPARE(members(set), std::vector<std::int64_t>(model.begin(), model.end()));
    // The range runs past both ends of the inserted lines, 0 to 4999, to cover queries outside the
    // stored words.
    for (std::int64_t line = -1; line < 5100; ++line) {
        QCOMPARE(set.contains(line), model.count(line) == 1);
        // Counts members strictly below the line: lower_bound stops at the line itself, so it is
        // not included.
        QCOMPARE(set.count_below(line),
                 static_cast<std::size_t>(std::distance(model.begin(), model.lower_bound(line))));
    }
}

void TestFailureSet::word_edges_data()
{
    QTest::addColumn<std::vector<std::int64_t>>("lines");
    QTest::newRow("empty") << std::vector<std::int64_t>{};
    QTest::newRow("line 0") << std::vector<std::int64_t>{0};
    QTest::newRow("last bit of the first word") << std::vector<std::int64_t>{63};
    QTest::newRow("both sides of a word edge") << std::vector<std::int64_t>{63, 64};
    QTest::newRow("far apart") << std::vector<std::int64_t>{1, 9'999'999};
    QTest::newRow("whole words") << std::vector<std::int64_t>{0, 1, 2, 62, 63, 64, 65, 127, 128};
}

void TestFailureSet::word_edges()
{
    QFETCH(std::vector<std::int64_t>, lines);
    FailureSet set;
    set.insert(lines.begin(), lines.end());
    QCOMPARE(members(set), lines);
    QCOMPARE(set.size(), lines.size());
    QCOMPARE(set.empty(), lines.empty());
    for (std::int64_t line : lines) {
        QVERIFY(set.contains(line));
        QVERIFY(!set.contains(line + 1) || std::find(lines.begin(), lines.end(), line + 1) != lines.end());
    }
    // Stored as a bit string and read back for a file whose last line is the highest.
    const std::string bytes = set.to_bytes();
    QCOMPARE(bytes.size(), lines.empty() ? std::size_t(0) : std::size_t(lines.back() / 8 + 1));
    // The highest line plus one is the smallest line count that still keeps every member.
    const FailureSet back = FailureSet::from_bytes(bytes, lines.empty() ? 0 : lines.back() + 1);
    QVERIFY(back == set);
    QCOMPARE(back.size(), set.size());
    QCOMPARE(members(back), lines);
}

// A bit string read for a file shorter than it covers (a damaged or foreign cache) keeps
// only the lines of the file, whatever bit or byte the end falls on.
void TestFailureSet::bytes_past_the_last_line_are_dropped()
{
    FailureSet set;
    for (std::int64_t line = 0; line < 300; line += 3) {
        set.insert(line);
    }
    const std::string bytes = set.to_bytes();
    for (const std::int64_t line_count : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4}, std::int64_t{63},
                                          std::int64_t{64}, std::int64_t{65}, std::int64_t{128}, std::int64_t{299},
                                          std::int64_t{1000}}) {
        const FailureSet back = FailureSet::from_bytes(bytes, line_count);
        std::vector<std::int64_t> expected;
        for (std::int64_t line : set) {
            if (line < line_count) {
                expected.push_back(line);
            }
        }
        QCOMPARE(members(back), expected);
        QCOMPARE(back.size(), expected.size());
    }
}

void TestFailureSet::negative_lines_are_never_members()
{
    FailureSet set;
    QVERIFY(!set.insert(-1));
    QVERIFY(!set.contains(-1));
    QCOMPARE(set.erase(-5), std::size_t(0));
    QVERIFY(set.empty());
    QVERIFY(set.begin() == set.end());
}

void TestFailureSet::shifts_data()
{
    QTest::addColumn<std::vector<std::int64_t>>("before");
    QTest::addColumn<bool>("deletion");
    QTest::addColumn<std::int64_t>("line");
    QTest::addColumn<std::vector<std::int64_t>>("after");
    const std::vector<std::int64_t> lines{0, 5, 63, 64, 200};
    QTest::newRow("delete a member") << lines << true << std::int64_t(63) << std::vector<std::int64_t>{0, 5, 63, 199};
    QTest::newRow("delete a non-member") << lines << true << std::int64_t(6) << std::vector<std::int64_t>{0, 5, 62, 63, 199};
    QTest::newRow("delete the first line") << lines << true << std::int64_t(0) << std::vector<std::int64_t>{4, 62, 63, 199};
    QTest::newRow("delete past the end") << lines << true << std::int64_t(500) << lines;
    QTest::newRow("insert before everything") << lines << false << std::int64_t(0) << std::vector<std::int64_t>{1, 6, 64, 65, 201};
    QTest::newRow("insert at a member") << lines << false << std::int64_t(64) << std::vector<std::int64_t>{0, 5, 63, 65, 201};
    QTest::newRow("insert past the end") << lines << false << std::int64_t(300) << lines;
}

void TestFailureSet::shifts()
{
    QFETCH(std::vector<std::int64_t>, before);
    QFETCH(bool, deletion);
    QFETCH(std::int64_t, line);
    QFETCH(std::vector<std::int64_t>, after);
    FailureSet set;
    set.insert(before.begin(), before.end());
    if (deletion) {
        set.remove_line_and_shift(line);
    } else {
        set.open_line_and_shift(line);
    }
    QCOMPARE(members(set), after);
    QCOMPARE(set.size(), after.size());
}

void TestFailureSet::equality_ignores_capacity()
{
    FailureSet a{3, 70};
    FailureSet b;
    b.reserve_lines(10'000);
    b.insert(9000);
    b.insert(3);
    b.insert(70);
    QVERIFY(!(a == b));
    b.erase(9000);
    QVERIFY(a == b);
    QVERIFY(!(a == FailureSet{3}));
}

// A scan's set joins the registry whole when the id has no failures yet, and adds to
// the failures it already has otherwise.
void TestFailureSet::registry_takes_over_a_set()
{
    ValidationRegistry registry;
    registry.register_validator("a");
    FailureSet scanned{2, 64, 9000};
    // The set is moved from here, so `scanned` must not be read afterwards.
    registry.add_failures("a", std::move(scanned));
    QCOMPARE(members(registry.get_failure_set("a")), (std::vector<std::int64_t>{2, 64, 9000}));
    registry.add_failures("a", FailureSet{1, 64});
    QCOMPARE(members(registry.get_failure_set("a")), (std::vector<std::int64_t>{1, 2, 64, 9000}));
    // The id "b" was not registered before; even an empty set must make it known.
    registry.add_failures("b", FailureSet{});
    QVERIFY(registry.has_validator("b"));
    QVERIFY(registry.get_failure_set("b").empty());
}

QTEST_APPLESS_MAIN(TestFailureSet)
#include "tst_failure_set.moc"
