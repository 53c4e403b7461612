// The encodings as loaded from their encoder files: known tokens of short texts, the
// edges (empty text, special tokens as plain text, very long runs), the rank list's
// format, and counting from several threads at once.

#include "tokens/encoding_files.h"
#include "tokens/rank_table.h"

#include <QtTest>

#include <string>
#include <thread>
#include <vector>

using namespace kestrune;
using tokens::Rank;

// Data columns of this type go through Qt's meta-type system: addColumn stores the vector and
// QFETCH reads it back. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(std::vector<Rank>)

namespace {

// Callers need no check for a missing encoding: a failed load ends the test program here with the
// loader's own message.
const tokens::Encoding& encoding(const QString& name)
{
    std::string error;
    const std::shared_ptr<const tokens::Encoding> loaded = tokens::load_encoding(name.toStdString(), &error);
    if (loaded == nullptr) {
        // qFatal does not return, so the dereference below is reached only with a loaded encoding.
        qFatal("%s", error.c_str());
    }
    return *loaded;
}

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name without that ending.
class TestEncoding : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tokens_of_text_data();
    void tokens_of_text();
    void counts_data();
    void counts();
    void special_tokens_are_known();
    void unknown_encoding();
    void compact_ranks_data();
    void compact_ranks();
    void concurrent_counts();
};

// Texts are QByteArray and not QString so that a row can hold bytes that are not valid UTF-8.
void TestEncoding::tokens_of_text_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::vector<Rank>>("expected");
    QTest::newRow("o200k words") << "o200k_base" << QByteArray("hello world") << std::vector<Rank>{24912, 2375};
    QTest::newRow("cl100k words") << "cl100k_base" << QByteArray("hello world") << std::vector<Rank>{15339, 1917};
    // encode treats the spelling of a special token as ordinary text, so it gives seven ranks and
    // not the single 199999 that special_token returns for the same string.
    QTest::newRow("o200k special token as text")
        << "o200k_base" << QByteArray("<|endoftext|>") << std::vector<Rank>{27, 91, 419, 1440, 919, 91, 29};
    // The bytes ED A0 80 would spell the surrogate U+D800, which UTF-8 does not allow. They count
    // as one U+FFFD, whose rank 3251 the next row shows alone. The literal is split before "b"
    // because b is a hex digit and would otherwise be read as part of the \x80 escape.
    QTest::newRow("o200k lone surrogate") << "o200k_base" << QByteArray("a\xed\xa0\x80" "b") << std::vector<Rank>{64, 3251, 65};
    QTest::newRow("o200k replacement character") << "o200k_base" << QByteArray("\xef\xbf\xbd") << std::vector<Rank>{3251};
    // U+180E is no white space: it ends the run of ideographic spaces before it.
    QTest::newRow("o200k mongolian vowel separator")
        << "o200k_base" << QByteArray("\xe3\x80\x80\xe3\x80\x80\xe1\xa0\x8e") << std::vector<Rank>{1397, 1397, 157, 254, 236};
}

// Each row checks encode and count_tokens together, so counting has to agree with the length of
// the encoded list.
void TestEncoding::tokens_of_text()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(std::vector<Rank>, expected);
    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    QCOMPARE(encoding(name).encode(view), expected);
    QCOMPARE(encoding(name).count_tokens(view), expected.size());
}

void TestEncoding::counts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qulonglong>("expected");
    // Counts the npm tiktoken package gives for the same texts.
    for (const char* name : {"o200k_base", "cl100k_base"}) {
        const QString n = QString::fromLatin1(name);
        QTest::addRow("%s empty", name) << n << QByteArray() << qulonglong(0);
        // The runs of spaces fit 128 to a token, rounded up: 10000 / 128 is 78.1, so 79, and
        // 12000000 / 128 is exactly 93750.
        QTest::addRow("%s 10k spaces", name) << n << QByteArray(10000, ' ') << qulonglong(79);
        QTest::addRow("%s 10k letters", name) << n << QByteArray(10000, 'a') << qulonglong(1250);
        QTest::addRow("%s 100k letters", name) << n << QByteArray(100000, 'a') << qulonglong(12500);
        // Digits go at most three to a token: 3333 groups cover 9999 digits and the last digit
        // takes one more, which makes 3334.
        QTest::addRow("%s 10k digits", name) << n << QByteArray("1234567890").repeated(1000) << qulonglong(3334);
    }
    QTest::newRow("o200k 100k spaces") << "o200k_base" << QByteArray(100000, ' ') << qulonglong(782);
    // Eight letters a token at ten and a hundred thousand: a million letters, too long
    // for the reference's own merge, keeps to it.
    QTest::newRow("o200k 1M letters") << "o200k_base" << QByteArray(1000000, 'a') << qulonglong(125000);
    // A run longer than PCRE2's default match limit of ten million steps.
    QTest::newRow("o200k 12M spaces") << "o200k_base" << QByteArray(12000000, ' ') << qulonglong(93750);
    // The two encodings differ here: 10000 / 16 is 625 for o200k_base, while 10000 / 32 is 312.5,
    // so 313, for cl100k_base.
    QTest::newRow("o200k 10k newlines") << "o200k_base" << QByteArray(10000, '\n') << qulonglong(625);
    QTest::newRow("cl100k 10k newlines") << "cl100k_base" << QByteArray(10000, '\n') << qulonglong(313);
}

void TestEncoding::counts()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(qulonglong, expected);
    QCOMPARE(qulonglong(encoding(name).count_tokens(std::string_view(text.constData(), static_cast<std::size_t>(text.size())))),
             expected);
}

void TestEncoding::special_tokens_are_known()
{
    QCOMPARE(encoding("o200k_base").special_token("<|endoftext|>"), std::optional<Rank>(199999));
    QCOMPARE(encoding("cl100k_base").special_token("<|fim_prefix|>"), std::optional<Rank>(100258));
    // Without its closing ">" the name gives an empty optional: the lookup takes whole names, not
    // prefixes.
    QCOMPARE(encoding("cl100k_base").special_token("<|fim_prefix|"), std::optional<Rank>());
}

// Calls load_encoding directly, since the encoding() helper would end the program on the failure
// wanted here.
void TestEncoding::unknown_encoding()
{
    std::string error;
    QVERIFY(tokens::load_encoding("p50k_base", &error) == nullptr);
    QVERIFY(error.find("p50k_base") != std::string::npos);
}

// In this format "!" and a number set the rank of the next entry, and each base64 string after
// that takes the following rank. YQ==, Yg== and YWI= are "a", "b" and "ab".
void TestEncoding::compact_ranks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("rank_of_ab");  // rank of "ab" when valid
    QTest::newRow("consecutive") << QByteArray("! 0 YQ== Yg== YWI=") << true << 2;
    // The second "!" restarts the numbering, so "a" and "b" keep 0 and 1 while "ab" gets 10 and
    // not 2.
    QTest::newRow("rank jumps") << QByteArray("! 0 YQ== Yg== ! 10 YWI=") << true << 10;
    QTest::newRow("no start rank") << QByteArray("YQ== Yg==") << false << 0;
    QTest::newRow("rank not a number") << QByteArray("! x YQ==") << false << 0;
    QTest::newRow("rank missing") << QByteArray("! 0 YQ== !") << false << 0;
    QTest::newRow("not base64") << QByteArray("! 0 Y*==") << false << 0;
    QTest::newRow("unpadded") << QByteArray("! 0 YWI") << false << 0;
    QTest::newRow("padding inside") << QByteArray("! 0 YQ==YQ==") << false << 0;
    QTest::newRow("byte string twice") << QByteArray("! 0 YQ== YQ==") << false << 0;
    QTest::newRow("empty") << QByteArray() << false << 0;
}

void TestEncoding::compact_ranks()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(int, rank_of_ab);
    const std::optional<tokens::RankTable> table =
        tokens::parse_compact_ranks(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    // QCOMPARE leaves the function when it fails, so the table is dereferenced below only if there
    // is one.
    QCOMPARE(table.has_value(), valid);
    if (valid) {
        QCOMPARE(table->find("a"), Rank(0));
        QCOMPARE(table->find("b"), Rank(1));
        QCOMPARE(table->find("ab"), Rank(rank_of_ab));
        // Both letters of "ba" have ranks, but the pair was not listed, and a lookup matches the
        // whole byte string only.
        QCOMPARE(table->find("ba"), tokens::kNoRank);
        QCOMPARE(table->find(""), tokens::kNoRank);
    }
}

void TestEncoding::concurrent_counts()
{
    // One encoding shared by threads that match at once must count as one thread does.
    const tokens::Encoding& shared = encoding("o200k_base");
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        // The texts differ in length and shape: i = 40 starts with 3 spaces and ends in 120
        // letters x before the newlines.
        texts.push_back(std::string(static_cast<std::size_t>(i % 37), ' ') + "Thread " + std::to_string(i)
                        + " 東京 👋🏽 don't" + std::string(static_cast<std::size_t>(i * 3), 'x') + "\n\n");
    }
    std::vector<std::size_t> alone;
    for (const std::string& text : texts) {
        alone.push_back(shared.count_tokens(text));
    }
    // Sized before the threads start, so that each one fills its own element and no element moves
    // while in use.
    std::vector<std::vector<std::size_t>> together(4);
    std::vector<std::thread> threads;
    for (auto& counts : together) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                // Each round starts afresh, so what is compared in the end is the result of the
                // last of the 20 rounds.
                counts.clear();
                for (const std::string& text : texts) {
                    counts.push_back(shared.count_tokens(text));
                }
            }
        });
    }
    // Joining comes before the comparisons: the results are complete by then, and a failing
    // QCOMPARE returns early, which would destroy threads still joinable and terminate the
    // program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& counts : together) {
        QCOMPARE(counts, alone);
    }
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_GUILESS_MAIN(TestEncoding)
#include "tst_encoding.moc"
