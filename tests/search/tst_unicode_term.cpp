// Terms outside ASCII: lowering one character at a time gives exactly the bytes
// utf8::to_lower gives, the case forms of a character are exactly the characters lowering
// to it, and the check of a line's bytes never rules out a line that could match.

#include "search/byte_pair.h"
#include "search/case_forms.h"
#include "search/unicode_term.h"
#include "json/utf8.h"

#include <QtTest>

#include <algorithm>
#include <map>
#include <random>

using namespace kestrune;

namespace {

// Checks the lowering, case-form and byte-search code against slower reference answers worked out
// in the tests. The first two tests go through every code point except the surrogates, and the
// randomized ones draw from fixed seeds, so a failure comes back on each run. Full lowering
// through utf8::to_lower is the reference for what a term should match. The check of a raw line is
// held to a looser rule: it may let through a line without a match, but must not reject one that
// has a match.
std::string utf8_of(char32_t cp)
{
    std::string out;
    utf8::append_code_point(out, cp);
    return out;
}

// Surrogates are halves of UTF-16 pairs, not characters, and have no valid UTF-8 form, so the
// loops over all code points skip them.
bool is_surrogate(char32_t cp)
{
    return cp >= 0xD800 && cp <= 0xDFFF;
}

std::string lowered_by_characters(std::string_view text)
{
    std::string out;
    case_forms::append_lower(out, text);
    return out;
}

}  // namespace

class TestUnicodeTerm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lowers_every_character_as_qstring_does();
    void case_forms_are_the_characters_lowering_to_it();
    void text_contains_agrees_with_lowering_the_text();
    void line_check_data();
    void line_check();
    void terms_left_to_the_plain_check();
    void byte_pair_search_agrees_with_a_plain_loop();
};

void TestUnicodeTerm::lowers_every_character_as_qstring_does()
{
    // Inside a text and leading it (where a byte order mark is dropped).
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_surrogate(cp)) {
            continue;
        }
        // The "B" after the character shows that lowering carries on correctly past it, whatever
        // number of bytes the character took.
        const std::string inside = "a" + utf8_of(cp) + "B";
        const std::string leading = utf8_of(cp) + "\xC3\x9C";
        if (lowered_by_characters(inside) != utf8::to_lower(inside)
            || lowered_by_characters(leading) != utf8::to_lower(leading)) {
            // QFAIL returns from the test, so only the first code point that disagrees is
            // reported, in hexadecimal.
            QFAIL(qPrintable(QStringLiteral("U+%1").arg(static_cast<uint>(cp), 4, 16, QLatin1Char('0'))));
        }
    }
}

void TestUnicodeTerm::case_forms_are_the_characters_lowering_to_it()
{
    // Built here from utf8::to_lower alone: the characters that lower to themselves, and
    // for each other character the characters lowering to text holding it.
    std::vector<bool> own(0x110000, false);
    std::map<char32_t, std::vector<char32_t>> others;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_surrogate(cp)) {
            continue;
        }
        // "a" first, so that a leading U+FEFF is not dropped on either decoding.
        const QList<uint> lowered = QString::fromStdString(utf8::to_lower("a" + utf8_of(cp))).toUcs4();
        // mid(1) drops the lowered "a". What is left can be more than one character: U+0130 lowers
        // to "i" and U+0307, so it is recorded under both.
        for (const uint c : lowered.mid(1)) {
            if (c == cp) {
                own[cp] = true;
            } else {
                others[c].push_back(cp);
            }
        }
    }
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (is_surrogate(cp)) {
            continue;
        }
        const auto it = others.find(cp);
        std::vector<char32_t> want = it == others.end() ? std::vector<char32_t>() : it->second;
        if (own[cp]) {
            want.push_back(cp);
        }
        // The list under a character is already ascending, but the character itself was added
        // last. For U+00DF it is {1E9E, DF} before sorting and {DF, 1E9E} after, the order the
        // comparison needs.
        std::sort(want.begin(), want.end());
        if (case_forms::characters_lowering_to(cp) != want) {
            QFAIL(qPrintable(QStringLiteral("U+%1").arg(static_cast<uint>(cp), 4, 16, QLatin1Char('0'))));
        }
    }
    // A few by name.
    QCOMPARE(case_forms::characters_lowering_to(U'\u00DF'), (std::vector<char32_t>{U'\u00DF', U'\u1E9E'}));
    QCOMPARE(case_forms::characters_lowering_to(U'\u0307'), (std::vector<char32_t>{U'\u0130', U'\u0307'}));
    QCOMPARE(case_forms::characters_lowering_to(U'\u03C9'), (std::vector<char32_t>{U'\u03A9', U'\u03C9', U'\u2126'}));
    // A capital lowers to something else and nothing lowers to it, so its list is empty, without
    // even the character itself.
    QCOMPARE(case_forms::characters_lowering_to(U'\u00DC'), std::vector<char32_t>{});
}

void TestUnicodeTerm::text_contains_agrees_with_lowering_the_text()
{
    // Several pieces change length when lowered: U+212A goes from three bytes to the single byte
    // "k", and U+023A from two bytes to the three of U+2C65. Offsets in the text and in its
    // lowered form therefore differ.
    const std::vector<std::string> pieces = {"\xC3\x9C", "\xC3\xBC", "ber", "BER", "\xE1\xBA\x9E", "\xC3\x9F", "ss",
                                             "\xC4\xB0", "i", "\xCC\x87", "\xE2\x84\xAA", "k", "\xE2\x84\xA6",
                                             "\xCF\x89", "\xCE\xA3", "\xCF\x82", "\xC5\xBF", "\xF0\x90\x90\x80",
                                             "\xEF\xBB\xBF", "\xC8\xBA", "\xE2\xB1\xA5", " ", "x"};
    // The literal is split before "ber" because a hexadecimal escape takes in every hex digit
    // after it, and "b" and "e" are such digits. The capital U+00DC is here as a term that is
    // never found.
    const std::vector<std::string> terms = {"\xC3\xBC", "\xC3\xBC" "ber", "\xC3\x9F", "i\xCC\x87", "\xCC\x87",
                                            "\xCF\x89", "\xCF\x83", "\xCF\x82", "\xC5\xBF", "\xF0\x90\x90\xA8",
                                            "\xEF\xBB\xBF\xC3\xBC", "x\xEF\xBB\xBF", "\xE2\xB1\xA5", "k\xC3\xBC",
                                            "\xC3\x9C", "\xC3\xBC\xC3\xBC", "\xCF\x89 x"};
    std::mt19937 rng(11);
    // Shared by all the calls, so what an earlier text left in it must not change a later answer.
    std::string scratch;
    int found = 0;
    for (int n = 0; n < 3000; ++n) {
        std::string text;
        const int count = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < count; ++k) {
            text += pieces[rng() % pieces.size()];
        }
        for (const std::string& term : terms) {
            const std::optional<UnicodeTerm> unicode = UnicodeTerm::from_lowered(term);
            QVERIFY(unicode);
            const bool expected = utf8::to_lower(text).find(term) != std::string::npos;
            found += expected ? 1 : 0;
            QVERIFY2(unicode->text_contains(text, scratch) == expected, (text + " / " + term).c_str());
            // A line holding the text can never be ruled out when the text matches.
            if (expected) {
                // Only this direction is checked; a line let through without a match is no failure
                // here.
                QVERIFY2(unicode->line_may_hold("{\"content\": \"" + text + "\"}"), (text + " / " + term).c_str());
            }
        }
    }
    // Guards against a run where nearly every answer is "not found", which would prove little
    // about matching.
    QVERIFY(found > 1000);
}

// Supplies the rows for line_check, which Qt Test runs once for each of them.
void TestUnicodeTerm::line_check_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("term");
    QTest::addColumn<bool>("may_hold");
    QTest::newRow("letter as it is") << QByteArray("\"\xC3\xBC\"") << QByteArray("\xC3\xBC") << true;
    QTest::newRow("its capital") << QByteArray("\"\xC3\x9C\"") << QByteArray("\xC3\xBC") << true;
    QTest::newRow("escaped") << QByteArray("\"\\u00fc\"") << QByteArray("\xC3\xBC") << true;
    QTest::newRow("capital escaped, upper-case digits") << QByteArray("\"\\u00DC\"") << QByteArray("\xC3\xBC") << true;
    QTest::newRow("digits without the escape") << QByteArray("\"u00fc\"") << QByteArray("\xC3\xBC") << false;
    QTest::newRow("another letter escaped") << QByteArray("\"\\u00fd\"") << QByteArray("\xC3\xBC") << false;
    QTest::newRow("ASCII only") << QByteArray("{\"content\": \"uber\"}") << QByteArray("\xC3\xBC") << false;
    QTest::newRow("capital sharp s") << QByteArray("\"\xE1\xBA\x9E\"") << QByteArray("\xC3\x9F") << true;
    QTest::newRow("dotted capital I for its dot") << QByteArray("\"\xC4\xB0\"") << QByteArray("i\xCC\x87") << true;
    QTest::newRow("dotted capital I escaped") << QByteArray("\"\\u0130\"") << QByteArray("\xCC\x87") << true;
    QTest::newRow("ohm sign") << QByteArray("\"\xE2\x84\xA6\"") << QByteArray("\xCF\x89") << true;
    // The two escapes together are U+10400, which lowers to the term's U+10428. The next row puts
    // a space between the halves, so they no longer form a pair.
    QTest::newRow("surrogate pair") << QByteArray("\"\\ud801\\udc00\"") << QByteArray("\xF0\x90\x90\xA8") << true;
    QTest::newRow("high surrogate alone") << QByteArray("\"\\ud801 \\udc00\"") << QByteArray("\xF0\x90\x90\xA8")
                                          << false;
    // Each character outside ASCII in the term needs one of its forms in the line, so finding the
    // first alone is not enough.
    QTest::newRow("one letter of two missing") << QByteArray("\"\xC3\x9C\"") << QByteArray("\xC3\xBC\xC3\xAF")
                                               << false;
    QTest::newRow("both letters") << QByteArray("\"\xC3\x9C \\u00cf\"") << QByteArray("\xC3\xBC\xC3\xAF") << true;
    // Escapes are looked for as a backslash and a "u" together, sixteen bytes at a time:
    // the one that counts may follow many other escapes, straddle a step, close the line.
    const QByteArray many_escapes = QByteArray("\"") + QByteArray("a\\n\\\"").repeated(9);
    QTest::newRow("escape after many others") << many_escapes + "\\u00fc\"" << QByteArray("\xC3\xBC") << true;
    QTest::newRow("only other escapes") << many_escapes + "\\n\"" << QByteArray("\xC3\xBC") << false;
    // The backslash moves from offset 1 to 18. At shift 14 it is at offset 15 and the "u" at 16,
    // on either side of a sixteen-byte boundary counted from the start of the line.
    for (int shift = 0; shift < 18; ++shift) {
        QTest::addRow("escape at byte %d", shift + 1)
            << QByteArray("\"") + QByteArray(shift, 'x') + "\\u00FC" + QByteArray(20, 'y') + "\"" << QByteArray("\xC3\xBC")
            << true;
    }
    // In JSON this is a backslash followed by plain "u00fc", not the letter. The bytes still hold
    // a backslash next to a "u", and letting such a line through is the expected answer.
    QTest::newRow("escaped backslash before u") << QByteArray("\"\\\\u00fc\"") << QByteArray("\xC3\xBC") << true;
    QTest::newRow("u without its backslash") << QByteArray("\"u00fc \\ u00fc\"") << QByteArray("\xC3\xBC") << false;
    QTest::newRow("backslash at the very end") << QByteArray("\"abc\\") << QByteArray("\xC3\xBC") << true;
    // No lower case holds a capital: a term left in upper case matches nothing.
    QTest::newRow("term in upper case") << QByteArray("\"\xC3\x9C\"") << QByteArray("\xC3\x9C") << false;
}

void TestUnicodeTerm::line_check()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, term);
    QFETCH(bool, may_hold);
    const std::optional<UnicodeTerm> unicode = UnicodeTerm::from_lowered(term.toStdString());
    // Must come before the optional is dereferenced; a row whose term is refused fails here.
    QVERIFY(unicode);
    QCOMPARE(unicode->line_may_hold(line.toStdString()), may_hold);
}

// from_lowered gives no value for pure ASCII, for a lead byte without its continuation, and for a
// term holding U+FFFD, the character decoders put in place of invalid bytes.
void TestUnicodeTerm::terms_left_to_the_plain_check()
{
    QVERIFY(!UnicodeTerm::from_lowered("plain ascii"));
    QVERIFY(!UnicodeTerm::from_lowered("\xC3"));
    QVERIFY(!UnicodeTerm::from_lowered("a\xEF\xBF\xBD"));
    QVERIFY(UnicodeTerm::from_lowered("a\xC3\xBC"));
}

void TestUnicodeTerm::byte_pair_search_agrees_with_a_plain_loop()
{
    // Few distinct bytes, so that pairs, near misses and runs are frequent; every length
    // around the sixteen-byte steps.
    std::mt19937 rng(7);
    const char alphabet[] = {'\\', 'u', 'x'};
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 69, so there are inputs shorter than one step and others with
        // several steps and a remainder.
        const std::size_t length = static_cast<std::size_t>(rng() % 70);
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) {
            bytes.push_back(alphabet[rng() % 3]);
        }
        const char* const end = bytes.data() + bytes.size();
        // Going up to the size itself includes the empty range, and the changing start moves the
        // pairs relative to the steps.
        for (std::size_t from = 0; from <= bytes.size(); ++from) {
            std::size_t expected = from;
            while (expected + 1 < bytes.size() && !(bytes[expected] == '\\' && bytes[expected + 1] == 'u')) {
                ++expected;
            }
            // The loop stops at the last byte when there is no pair, since a pair needs two. For
            // "xx" from 0 it ends at 1, and this makes it 2, the end pointer the search must
            // return.
            if (expected + 1 >= bytes.size()) {
                expected = bytes.size();
            }
            const char* found = find_byte_pair(bytes.data() + from, end, '\\', 'u');
            QCOMPARE(static_cast<std::size_t>(found - bytes.data()), expected);
        }
    }
}

// Supplies a main that runs the test slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestUnicodeTerm)
#include "tst_unicode_term.moc"
