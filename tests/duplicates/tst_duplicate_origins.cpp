/*
 * Checks a list of line numbers that starts narrow and widens when a number needs it, and the
 * record of duplicate lines used to look up the first line that each one repeats. Pairs go in by
 * ascending line and must come out unchanged three ways: as pairs, as a range of lines, and by
 * asking for one line. Each test builds its own containers, so none depends on another having run.
 */
#include "duplicates/duplicate_origins.h"
#include "duplicates/line_number_list.h"

#include <QTest>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

using namespace kestrune;

using Numbers = std::vector<std::int64_t>;
using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

class TestDuplicateOrigins : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void number_list_keeps_every_value_data();
    void number_list_keeps_every_value();
    void pairs_come_back_in_file_order();
    void first_of_finds_the_pair_of_a_line();
    void lines_out_of_order_are_ignored();
};

void TestDuplicateOrigins::number_list_keeps_every_value_data()
{
    QTest::addColumn<Numbers>("numbers");
    QTest::addColumn<bool>("wide");
    const std::int64_t top32 = 0xFFFFFFFFLL;
    QTest::newRow("empty") << Numbers{} << false;
    QTest::newRow("small") << Numbers{0, 7, 3, 1'000'000} << false;
    QTest::newRow("largest 32-bit number") << Numbers{5, top32, 0} << false;
    // The third number, 4294967296, is the first that does not fit 32 bits, so two numbers already
    // stored narrow have to survive the change.
    QTest::newRow("widened after narrow values") << Numbers{5, top32, top32 + 1, 9, top32 * 3} << true;
    QTest::newRow("wide from the start") << Numbers{std::int64_t(1) << 40, 1} << true;
    QTest::newRow("negative") << Numbers{4, -1, 2} << true;
}

// Every value comes back as it went in, on either side of the switch to eight bytes.
void TestDuplicateOrigins::number_list_keeps_every_value()
{
    QFETCH(Numbers, numbers);
    QFETCH(bool, wide);
    LineNumberList list;
    for (const std::int64_t n : numbers) {
        list.push_back(n);
    }
    QCOMPARE(list.size(), numbers.size());
    QCOMPARE(list.wide(), wide);
    Numbers back;
    for (std::size_t i = 0; i < list.size(); ++i) {
        back.push_back(list[i]);
    }
    QCOMPARE(back, numbers);
    // Numbers outside 0 to 4294967295 become 0 here, so this copy equals the list just when the
    // list stayed narrow: {4, -1, 2} turns into {4, 0, 2} and differs.
    LineNumberList narrow;
    for (const std::int64_t n : numbers) {
        narrow.push_back(n >= 0 && n <= 0xFFFFFFFFLL ? n : 0);
    }
    QCOMPARE(list == narrow, !wide);
}

void TestDuplicateOrigins::pairs_come_back_in_file_order()
{
    // Two lines may share a first line, as 1 and 2 do; 63, 64 and 65 straddle a multiple of 64.
    const Pairs pairs{{1, 0}, {2, 0}, {63, 5}, {64, 1}, {65, 64}, {200, 3}, {9'999'999, 150}};
    DuplicateOrigins origins;
    for (const auto& [line, first] : pairs) {
        origins.add(line, first);
    }
    QCOMPARE(origins.size(), pairs.size());
    QCOMPARE(origins.to_pairs(), pairs);
    QCOMPARE(Numbers(origins.lines().begin(), origins.lines().end()),
             (Numbers{1, 2, 63, 64, 65, 200, 9'999'999}));
    origins.clear();
    QVERIFY(origins.empty());
    QVERIFY(origins.to_pairs().empty());
}

void TestDuplicateOrigins::first_of_finds_the_pair_of_a_line()
{
    DuplicateOrigins origins;
    origins.add(3, 1);
    origins.add(63, 2);
    origins.add(64, 3);
    origins.add(130, 63);
    QCOMPARE(origins.first_of(3), std::optional<std::int64_t>(1));
    QCOMPARE(origins.first_of(63), std::optional<std::int64_t>(2));
    QCOMPARE(origins.first_of(64), std::optional<std::int64_t>(3));
    QCOMPARE(origins.first_of(130), std::optional<std::int64_t>(63));
    for (const std::int64_t line : {-1, 0, 1, 2, 4, 62, 65, 129, 131, 100000}) {
        QCOMPARE(origins.first_of(line), std::optional<std::int64_t>());
    }
}

// A line at or below the last one added would put the lines and their first lines out
// of step: it is left out.
void TestDuplicateOrigins::lines_out_of_order_are_ignored()
{
    DuplicateOrigins origins;
    origins.add(10, 2);
    origins.add(10, 3);
    origins.add(4, 1);
    // The refused lines must not block a later, higher one.
    origins.add(12, 4);
    QCOMPARE(origins.to_pairs(), (Pairs{{10, 2}, {12, 4}}));
    QCOMPARE(origins.first_of(4), std::optional<std::int64_t>());
}

QTEST_APPLESS_MAIN(TestDuplicateOrigins)
#include "tst_duplicate_origins.moc"
