/*
 * Checks that reserve_large keeps the contents of a vector and a string while giving at least the
 * room asked for, and that copy_large returns an equal string. The rows set how many elements are
 * held and how many are wanted, and both containers go through the same row, one with eight-byte
 * and one with one-byte elements.
 */
#include "memory/huge_pages.h"

#include <QtTest>

#include <cstdint>
#include <string>
#include <vector>

using namespace kestrune;

// Growing storage under huge pages moves what it held: every element, in order, and the
// room asked for.
class TestHugePages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reserve_keeps_the_elements_data();
    void reserve_keeps_the_elements();
    void copy_is_the_text();
};

void TestHugePages::reserve_keeps_the_elements_data()
{
    QTest::addColumn<qulonglong>("held");
    QTest::addColumn<qulonglong>("wanted");
    QTest::newRow("empty, small") << 0ULL << 100ULL;
    QTest::newRow("empty, large") << 0ULL << qulonglong(HUGE_PAGES_FROM);
    QTest::newRow("held, grown large") << 100000ULL << qulonglong(HUGE_PAGES_FROM) * 2;
    // Asking for 1000 with 100000 held must not cut anything off.
    QTest::newRow("held, room enough") << 100000ULL << 1000ULL;
}

void TestHugePages::reserve_keeps_the_elements()
{
    QFETCH(qulonglong, held);
    QFETCH(qulonglong, wanted);
    std::vector<std::uint64_t> numbers;
    std::string text;
    for (qulonglong i = 0; i < held; ++i) {
        // Distinct values, so a lost or misplaced element breaks the comparison.
        numbers.push_back(i * 2654435761ULL);
        text.push_back(static_cast<char>('a' + i % 26));
    }
    const std::vector<std::uint64_t> numbers_before = numbers;
    const std::string text_before = text;

    reserve_large(numbers, wanted);
    reserve_large(text, wanted);
    QVERIFY(numbers == numbers_before);
    QVERIFY(text == text_before);
    QVERIFY(numbers.capacity() >= wanted);
    QVERIFY(text.capacity() >= wanted);
}

void TestHugePages::copy_is_the_text()
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{17}, HUGE_PAGES_FROM + 3}) {
        std::string text(size, 'x');
        // front() and back() are undefined on an empty string.
        if (size > 0) {
            text.front() = '{';
            // Not complete UTF-8, so the copy has to work on plain bytes.
            text.back() = '\xF0';
        }
        QVERIFY(copy_large(text) == text);
    }
}

QTEST_GUILESS_MAIN(TestHugePages)
#include "tst_huge_pages.moc"
