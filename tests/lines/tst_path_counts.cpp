// Dot-path counts: a path found again by its slot counts exactly as one found by name.

#include "lines/path_counts.h"

#include <QtTest>

#include <string>
#include <utility>
#include <vector>

using namespace kestrune;

class TestPathCounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void slots_count_as_names();
    void wrong_slot_counts_nothing();
};

using Items = std::vector<std::pair<std::string, std::int64_t>>;

void TestPathCounts::slots_count_as_names()
{
    PathCounts by_name;
    PathCounts by_slot;
    const std::vector<std::vector<std::string>> lines = {
        {"root.a", "root.b"}, {"root.a", "root.b", "root.a"}, {"root.b", "root.c"}, {"root.a"}};
    std::vector<std::size_t> slots;  // of the line before, in order
    for (std::size_t line = 0; line < lines.size(); ++line) {
        std::vector<std::size_t> next;
        for (std::size_t k = 0; k < lines[line].size(); ++k) {
            const std::string& path = lines[line][k];
            by_name.add(path, static_cast<std::int64_t>(line));
            if (k < slots.size() && by_slot.add_at(slots[k], path, static_cast<std::int64_t>(line))) {
                next.push_back(slots[k]);
            } else {
                next.push_back(by_slot.add_slot(path, static_cast<std::int64_t>(line)));
            }
        }
        slots = std::move(next);
    }
    const Items expected = {{"root.a", 3}, {"root.b", 3}, {"root.c", 1}};
    QCOMPARE(by_name.items(), expected);
    QCOMPARE(by_slot.items(), expected);
}

void TestPathCounts::wrong_slot_counts_nothing()
{
    PathCounts counts;
    const std::size_t a = counts.add_slot("root.ab", 0);
    const std::size_t b = counts.add_slot("root.cb", 0);
    QVERIFY(a != b);
    QCOMPARE(counts.add_slot("root.ab", 0), a);
    // Same length and last byte, other bytes; another length; a slot past the end.
    QVERIFY(!counts.add_at(a, "root.cb", 1));
    QVERIFY(!counts.add_at(a, "root.abc", 1));
    QVERIFY(!counts.add_at(b + 1, "root.ab", 1));
    QCOMPARE(counts.items(), (Items{{"root.ab", 1}, {"root.cb", 1}}));
    QVERIFY(counts.add_at(b, "root.cb", 1));
    QVERIFY(counts.add_at(b, "root.cb", 1));  // the same line counts once
    // Slots stay with their paths in a copy and after a merge.
    PathCounts copy(counts);
    PathCounts later;
    later.add("root.new", 0);
    later.add("root.ab", 0);
    copy.merge(later);
    QVERIFY(copy.add_at(a, "root.ab", 5));
    QCOMPARE(copy.items(), (Items{{"root.ab", 3}, {"root.cb", 2}, {"root.new", 1}}));
}

QTEST_GUILESS_MAIN(TestPathCounts)
#include "tst_path_counts.moc"
