// Our token counts against the npm `tiktoken` package's, per message, for both
// shipped encodings: every message of the example datasets and of a fixture made here
// with the texts tokenizers get wrong (scripts, emoji, code, digits, long runs of white
// space, lone surrogates, bytes that are not UTF-8).

#include "json/json_writer.h"
#include "model/conversation_model.h"
#include "tokens/conversation_tokens.h"
#include "tokens/encoding_files.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kestrune;

namespace {

// One message of a dataset line: where it is, and its texts as the counting rule finds them.
struct CountedMessage {
    std::string where;
    std::vector<std::string> texts;
    // Holds one entry per shipped encoding, so per_message_counts() can look up its encoding with
    // at().
    std::map<std::string, std::size_t> counts;  // by encoding, from count_message_tokens
};

// Escapes the text, so a line break inside it becomes \n and the result stays on one line. The
// texts file depends on that, because it holds one text per line.
std::string json_string(std::string_view text)
{
    std::string out;
    json::write_string(out, text, json::Style::Compact);
    return out;
}

// Lines whose texts are hard to split or merge the same way as the reference does.
std::vector<std::string> fixture_lines()
{
    // Expects texts that are already JSON string literals and pastes them in as they are. Roles
    // alternate from "user", so three texts give user, assistant, user.
    const auto line = [](std::vector<std::string> texts) {
        std::string out = R"({"messages": [)";
        for (std::size_t i = 0; i < texts.size(); ++i) {
            out += i > 0 ? ", " : "";
            out += R"({"role": ")" + std::string(i % 2 == 0 ? "user" : "assistant") + R"(", "content": )" + texts[i] + "}";
        }
        return out + "]}";
    };
    const auto text = [](std::string_view t) { return json_string(t); };
    const auto repeat = [](std::string_view unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += unit;
        }
        return out;
    };
    return {
        line({text("这是一个测试。我们来看看分词器如何处理中文、日本語のテキスト、그리고 한국어 문장."),
              text("東京都渋谷区１２３番地、ｶﾀｶﾅ、ひらがな。")}),
        line({text("Emoji: 👋🏽 👨‍👩‍👧‍👦 🇫🇷🇯🇵 ❤️‍🔥 🫠 and keycaps 1️⃣#️⃣"), text(repeat("😀", 300))}),
        line({text("def f(x):\n    return {'a': [1, 2, 3]}  # comment\n\n\tif x >= 0x1F:\n\t\tprint(f\"{x!r}\")\r\n"),
              text("#include <vector>\nint main() { std::vector<int> v{1,2,3}; return v.size() == 3 ? 0 : 1; }\n")}),
        line({text("3.14159265358979 1,000,000 -42 1e-10 0.000001 12345678901234567890 ٣٤٥ ४५६ ⅫⅣ"),
              text(repeat("1234567890", 200))}),
        line({text(repeat(" ", 5000)), text("x" + repeat(" ", 3000) + "y" + repeat("\n", 2000) + "z"),
              text(repeat("\r\n", 700) + repeat("\t", 600) + repeat(" \n", 500)), text("a  \n\n  b   \n   "),
              text(repeat("\u3000", 200) + repeat("\u00a0", 200) + "\u180e\u2028\u2029\u0085 end")}),
        line({R"("lone \ud800 high, lone \udfff low, reversed \ude00\ud83d pair, real \ud83d\ude00 pair")",
              R"("\ud800")", R"("\udbff\udbff\udbff tail")"}),
        line({text("raw bytes \xc3( and \xff\xfe and \xe2\x82 cut and \xf0\x9f\x98 end")}),
        line({text("I'M HERE, you're there; they'LL see. It'S done, we'VE won, she'D go. it'ſ ſtrange"),
              text("<|endoftext|> and <|endofprompt|> and <|fim_prefix|>x<|fim_suffix|>"),
              text(repeat("abc", 2000)), text(repeat("xyz", 1500) + "!")}),
        line({text("Ελληνικά, русский текст, עברית, العربية مع التشكيل: مَرْحَبًا, हिन्दी का पाठ, ไทย ภาษา")}),
        line({text(repeat("=", 400) + repeat("-", 300) + repeat("*/", 200) + repeat(".", 1000))}),
    };
}

// Every message of every line that parses, with its texts.
void collect(const std::vector<std::string>& lines, const std::string& source, std::vector<CountedMessage>& out)
{
    // The encodings are loaded once and used for all the lines. A QVERIFY that fails here returns
    // from collect() only, but still marks the test as failed.
    std::map<std::string, std::shared_ptr<const tokens::Encoding>> encodings;
    for (const std::string& name : tokens::shipped_encoding_names()) {
        encodings[name] = tokens::load_encoding(name);
        QVERIFY(encodings[name] != nullptr);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A line that does not parse is left out, yet the reported line number stays right because
        // it comes from i and not from the number of lines kept.
        const std::optional<Conversation> conversation = Conversation::from_json(lines[i], static_cast<std::int64_t>(i));
        if (!conversation) {
            continue;
        }
        std::map<std::string, std::vector<std::size_t>> counts;
        for (const auto& [name, encoding] : encodings) {
            // The result runs parallel to the conversation's messages, and the size check below
            // must hold before per_message[m] is read by index.
            counts[name] = tokens::count_message_tokens(*conversation, *encoding);
            QCOMPARE(counts[name].size(), conversation->messages.size());
        }
        for (std::size_t m = 0; m < conversation->messages.size(); ++m) {
            CountedMessage message;
            for (const auto& [name, per_message] : counts) {
                message.counts[name] = per_message[m];
            }
            message.where = source + " line " + std::to_string(i + 1) + " message " + std::to_string(m);
            // Each view is copied into a string of its own, since the conversation is gone at the
            // end of this iteration while the collected messages live as long as the test object.
            tokens::for_each_message_text(tokens::counted_message_map(conversation->messages[m]),
                                          [&](std::string_view text) { message.texts.emplace_back(text); });
            out.push_back(std::move(message));
        }
    }
}

std::vector<std::string> read_lines(const QString& path)
{
    // Binary mode with getline drops only the '\n', so a '\r' before it stays in the line. A last
    // line without a line break is still returned, and a file that does not open gives an empty
    // list.
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

class TestReferenceCounts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void per_message_counts_data();
    void per_message_counts();

private:
    QString node_;
    QTemporaryDir dir_;
    std::vector<CountedMessage> messages_;
    QString texts_file_;
};

void TestReferenceCounts::initTestCase()
{
    // A skip in initTestCase() skips all the test functions, so a machine without node reports a
    // skip and not a failure.
    node_ = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node_.isEmpty()) {
        QSKIP("node is not installed: no reference to compare with");
    }
    QVERIFY(QFile::exists(QStringLiteral(KESTRUNE_SOURCE_DIR "/node_modules/tiktoken/package.json")));

    const QDir examples(QStringLiteral(KESTRUNE_SOURCE_DIR "/examples"));
    // Sorting by name keeps the order of messages, and so of the texts file, the same from run to
    // run.
    for (const QString& name : examples.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
        collect(read_lines(examples.filePath(name)), name.toStdString(), messages_);
    }
    const std::size_t example_messages = messages_.size();
    collect(fixture_lines(), "fixture", messages_);
    // Guards against comparing next to nothing. The fixture has 23 messages and more than 20 must
    // arrive, so losing the five-message white space line would leave 18 and fail here.
    QVERIFY(example_messages > 50);
    QVERIFY(messages_.size() > example_messages + 20);

    QVERIFY(dir_.isValid());
    texts_file_ = dir_.filePath(QStringLiteral("texts.jsonl"));
    // The stream closes when this function returns, which flushes the file before a test function
    // starts node on it. The order, by message and then by text, is the one per_message_counts()
    // walks again.
    std::ofstream out(texts_file_.toStdString(), std::ios::binary);
    for (const CountedMessage& message : messages_) {
        for (const std::string& text : message.texts) {
            out << json_string(text) << '\n';
        }
    }
}

void TestReferenceCounts::per_message_counts_data()
{
    QTest::addColumn<QString>("encoding");
    for (const std::string& name : tokens::shipped_encoding_names()) {
        QTest::newRow(name.c_str()) << QString::fromStdString(name);
    }
}

void TestReferenceCounts::per_message_counts()
{
    QFETCH(QString, encoding);
    std::string error;
    const std::shared_ptr<const tokens::Encoding> ours = tokens::load_encoding(encoding.toStdString(), &error);
    QVERIFY2(ours != nullptr, error.c_str());

    QProcess node;
    // The script gets the encoding's name and the texts file, and its output is read below as one
    // number per text, in file order.
    node.start(node_, {QStringLiteral(KESTRUNE_SOURCE_DIR "/scripts/reference_token_counts.cjs"), encoding, texts_file_});
    // Waits up to five minutes, and also fails if node could not be started.
    QVERIFY(node.waitForFinished(300000));
    QVERIFY2(node.exitCode() == 0, node.readAllStandardError().constData());
    // Without trimmed() a final line break would add an empty last element, and the size check at
    // the end would fail.
    const QList<QByteArray> reference = node.readAllStandardOutput().trimmed().split('\n');

    // Runs on across all messages and is never reset, because the reference is one flat list that
    // knows nothing of message borders.
    std::size_t text_index = 0;
    std::size_t total = 0;
    for (const CountedMessage& message : messages_) {
        std::size_t expected = 0;
        std::size_t counted = 0;
        for (const std::string& text : message.texts) {
            QVERIFY(text_index < static_cast<std::size_t>(reference.size()));
            // A line that is not a number converts to 0, which then differs from our count for a
            // text that has tokens.
            const std::size_t reference_count = reference[static_cast<qsizetype>(text_index++)].toULongLong();
            const std::size_t our_count = ours->count_tokens(text);
            // Checked per text so that a failure names the exact place. Only the first 200 bytes
            // of the text are printed, as some fixture texts run to thousands.
            QVERIFY2(our_count == reference_count,
                     qPrintable(QStringLiteral("%1: %2 tokens, the reference %3, for %4")
                                    .arg(QString::fromStdString(message.where))
                                    .arg(our_count)
                                    .arg(reference_count)
                                    .arg(QString::fromStdString(json_string(text.substr(0, 200))))));
            expected += reference_count;
            counted += our_count;
        }
        // The count of the message as a whole, from the conversation's own function.
        QCOMPARE(message.counts.at(encoding.toStdString()), expected);
        QCOMPARE(counted, expected);
        total += counted;
    }
    // Too few reference lines are caught inside the loop; this catches too many.
    QCOMPARE(text_index, static_cast<std::size_t>(reference.size()));
    // Agreement on very little text would prove little, so a minimum total is required.
    QVERIFY(total > 10000);
}

QTEST_GUILESS_MAIN(TestReferenceCounts)
#include "tst_reference_counts.moc"
