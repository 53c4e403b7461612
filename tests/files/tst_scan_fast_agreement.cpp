// The scan's fast reading of a line (SIMD parser) against our own reader: the
// chat-format result (verdict, text and dot path) and the conversation hash must be the
// same both ways, line by line, and a whole scan must find the same failures and
// duplicates with the fast reading on and off.

#include "files/line_scan.h"
#include "files/line_scan_fast.h"
#include "files_fixture.h"
#include "json/json_reader.h"
#include "model/conversation_model_roles.h"
#include "model/conversation_model_sharegpt.h"
#include "validation/chat_format.h"
#include "validation/conversation_hash.h"
#include "validation/validators.h"

#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

using namespace kestrune;

// Holds two readings of the same JSON lines against each other: FastLineReader, and the
// json::Value reader followed by the checks on its result. line_agrees takes one line at a time
// from the table in cases() and compares hash, verdict, message and path. scan_agrees writes the
// same table plus some extra lines to a file, runs scan_lines over it with the fast reader off and
// then on, and compares the whole results. The fast reader may decline a line, and the table says
// where it must not. Since the scan names lines by position, the order of the table matters to its
// expected duplicates.
class TestScanFastAgreement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void line_agrees_data();
    void line_agrees();
    void scan_agrees_data();
    void scan_agrees();
};

namespace {

// One row of the table. The literals hold UTF-8 text without a line end, so that a row can also
// serve as one line of the scanned file.
struct Case {
    const char* name;
    const char* line;
    // Whether the fast reading decides the line itself, whether or not nested JSON is
    // decoded first (else our reader may be asked).
    bool decided;
};

// Lines as they come in public fine-tuning sets, good and broken.
const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"openai tool call answered",
         R"({"messages": [{"role": "system", "content": "You call tools."}, {"role": "user", "content": "Weather in Oslo?"}, {"role": "assistant", "content": null, "tool_calls": [{"id": "call_1", "type": "function", "function": {"name": "weather", "arguments": "{\"city\": \"Oslo\"}"}}]}, {"role": "tool", "tool_call_id": "call_1", "content": "{\"temp\": 3}"}, {"role": "assistant", "content": "3 degrees."}]})",
         true},
        {"openai tool call plain arguments",
         R"({"messages": [{"role": "user", "content": "Weather in Oslo?"}, {"role": "assistant", "content": "", "tool_calls": [{"id": "call_1", "type": "function", "function": {"name": "weather", "arguments": "Oslo"}}]}, {"role": "tool", "tool_call_id": "call_1", "content": "3 degrees"}, {"role": "assistant", "content": "3 degrees."}]})",
         true},
        {"tool call without result",
         R"({"messages": [{"role": "user", "content": "Book it"}, {"role": "assistant", "content": "", "tool_calls": [{"id": "call_7", "type": "function", "function": {"name": "book", "arguments": "x"}}]}, {"role": "user", "content": "Well?"}, {"role": "assistant", "content": "Done."}]})",
         true},
        {"tool call in last message",
         R"({"messages": [{"role": "user", "content": "Book it"}, {"role": "assistant", "content": "", "tool_calls": [{"id": "call_7", "type": "function", "function": {"name": "book", "arguments": "x"}}]}]})",
         true},
        {"tool result without call",
         R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "tool", "tool_call_id": "call_9", "content": "x"}, {"role": "assistant", "content": "Hello"}]})",
         true},
        {"numeric tool call id",
         R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "", "tool_calls": [{"id": 7, "function": {"name": "f", "arguments": "a"}}]}, {"role": "tool", "tool_call_id": 7, "content": "x"}, {"role": "assistant", "content": "ok"}]})",
         false},
        {"anthropic content blocks",
         R"({"messages": [{"role": "user", "content": [{"type": "text", "text": "Translate 数据集"}]}, {"role": "assistant", "content": [{"type": "text", "text": "Sure"}, {"type": "tool_use", "id": "toolu_1", "name": "translate", "input": {"query": "数据集", "page": 3, "score": 0.25}}]}, {"role": "user", "content": [{"type": "tool_result", "tool_use_id": "toolu_1", "content": "dataset"}]}, {"role": "assistant", "content": [{"type": "text", "text": "It means dataset."}]}]})",
         true},
        {"blank text block",
         R"({"messages": [{"role": "user", "content": [{"type": "text", "text": " \u3000 "}]}, {"role": "assistant", "content": "x"}]})",
         true},
        {"value blocks",
         R"({"messages": [{"role": "user", "content": [{"type": "text", "value": "Look"}, {"type": "image_url", "value": "path/1.jpg"}]}, {"role": "assistant", "content": [{"type": "reasoning", "value": "hm"}, {"type": "tool_call", "id": "c1", "value": "{\"name\": \"f\"}"}]}]})",
         true},
        {"gemini parts",
         R"({"contents": [{"role": "user", "parts": [{"text": "Call it"}]}, {"role": "model", "parts": [{"function_call": {"name": "f", "args": {"x": 1.5, "y": -0}}}]}, {"role": "function", "parts": [{"function_response": {"name": "f", "response": {"ok": true}}}]}, {"role": "model", "parts": [{"text": "Done"}]}]})",
         false},
        {"gemini empty model text",
         R"({"contents": [{"role": "user", "parts": [{"text": "Hi"}]}, {"role": "model", "parts": [{"text": ""}]}]})",
         true},
        {"sharegpt",
         R"({"conversations": [{"from": "system", "value": "Be brief."}, {"from": "human", "value": "Hi"}, {"from": "gpt", "value": "Hello"}]})",
         true},
        {"sharegpt tools",
         R"({"conversations": [{"from": "human", "value": "Sum 1 2"}, {"from": "function_call", "value": "{\"name\": \"sum\", \"arguments\": {\"a\": 1}}"}, {"from": "observation", "value": "3"}, {"from": "gpt", "value": "3"}]})",
         false},
        {"sharegpt custom speaker",
         R"({"conversations": [{"from": "human", "value": "Hi"}, {"from": "narrator", "value": "Night falls."}, {"from": "gpt", "value": "Hello"}]})",
         true},
        {"think tags",
         R"({"messages": [{"role": "user", "content": "2+2?"}, {"role": "assistant", "content": "<think>Add them.</think>4"}]})",
         true},
        {"reasoning without content",
         R"({"messages": [{"role": "user", "content": "2+2?"}, {"role": "assistant", "content": "", "reasoning_content": "Add them."}]})",
         true},
        {"empty assistant",
         R"({"messages": [{"role": "user", "content": "2+2?"}, {"role": "assistant", "content": ""}]})", true},
        {"no role", R"({"messages": [{"content": "2+2?"}, {"role": "assistant", "content": "4"}]})", true},
        {"role not a string", R"({"messages": [{"role": 5, "content": "2+2?"}, {"role": "assistant", "content": "4"}]})",
         true},
        {"no user", R"({"messages": [{"role": "system", "content": "x"}, {"role": "assistant", "content": "4"}]})",
         true},
        {"no assistant", R"({"messages": [{"role": "user", "content": "x"}]})", true},
        {"no messages", R"({"id": 3, "text": "plain"})", true},
        {"messages not a list", R"({"messages": "none"})", true},
        {"messages as json text", R"({"messages": "[{\"role\": \"user\", \"content\": \"x\"}]"})", false},
        {"content as json text", R"({"messages": [{"role": "user", "content": "x"}, {"role": "assistant", "content": "{}"}]})",
         false},
        {"blocks as json text",
         R"({"messages": [{"role": "user", "content": "[{\"type\": \"tool_result\", \"tool_use_id\": \"t1\", \"content\": \"x\"}]"}, {"role": "assistant", "content": "ok"}]})",
         false},
        {"role as json text", R"({"messages": [{"role": "{\"name\": \"user\"}", "content": "x"}, {"role": "assistant", "content": "ok"}]})",
         true},
        {"messages of non-objects", R"({"messages": [1, "two", null]})", true},
        {"standalone message", R"({"role": "user", "content": "Just me"})", true},
        {"array line", R"([{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Yo"}])", true},
        {"cjk and emoji",
         R"({"messages": [{"role": "user", "content": "你好，世界。日本語のテキスト。한국어 😀"}, {"role": "assistant", "content": "Привет 👋🏽"}], "metadata": {"lang": "zh"}})",
         true},
        {"repeated key", R"({"messages": [{"role": "user", "role": "assistant", "content": "x"}]})", false},
        {"big integer", R"({"messages": [{"role": "user", "content": "x", "n": 18446744073709551615}, {"role": "assistant", "content": 18446744073709551615}]})",
         false},
        {"not an object", R"("just a string")", true},
    };
    return all;
}

// A SIMD parser loads whole blocks and may read beyond the last character, so the buffer needs
// readable bytes there. The zeros are no part of the line: the caller must pass the length of the
// original text, not that of the returned string.
std::string padded(std::string_view text)
{
    std::string s(text);
    s.append(FAST_READER_PADDING, '\0');
    return s;
}

}  // namespace

// Crosses each line with both settings of decoded and own_roles, so 34 lines give 136 rows.
void TestScanFastAgreement::line_agrees_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("decided");
    QTest::addColumn<bool>("decoded");
    QTest::addColumn<bool>("own_roles");
    for (const Case& c : cases()) {
        for (bool decoded : {false, true}) {
            for (bool own_roles : {false, true}) {
                // The suffixes keep the row names apart, for example "no role, after strings, own
                // roles", so that a failure names its exact combination.
                QTest::addRow("%s%s%s", c.name, decoded ? ", after strings" : "", own_roles ? ", own roles" : "")
                    << QString::fromUtf8(c.line) << c.decided << decoded << own_roles;
            }
        }
    }
}

// Works out the expected result with our own reader first, then asks the fast reader with matching
// options and compares the two.
void TestScanFastAgreement::line_agrees()
{
    QFETCH(QString, line);
    QFETCH(bool, decided);
    QFETCH(bool, decoded);
    QFETCH(bool, own_roles);
    if (!FastLineReader::available()) {
        QSKIP("built without the SIMD parser");
    }
    const std::string text = line.toStdString();
    // Roles the user set: "narrator" is an assistant, "human" is no user.
    const RoleConfig roles(std::nullopt, std::vector<std::string>{"system"}, std::vector<std::string>{"user"},
                           std::vector<std::string>{"assistant", "gpt", "model", "narrator"});

    std::optional<json::Value> parsed = json::try_parse(text);
    // A row that is not valid JSON stops here, which is why the broken lines are found only in
    // scan_agrees.
    QVERIFY(parsed.has_value());
    // Taken before deep_json_parse changes the value, so the expected hash is the same whether or
    // not nested JSON is decoded.
    const std::uint64_t slow_hash = conversation_hash(*parsed);
    if (decoded) {
        (void)deep_json_parse(*parsed);
    }
    // Runs after the decoding above, so both the default roles and the check see nested JSON as
    // values when decoded is set. The fast side has to reproduce this order.
    const CheckResult slow_chat =
        check_chat_format(*parsed, own_roles ? roles : shared_default_role_config(*parsed));

    FastLineReader reader;
    FastLineChecks checks;
    checks.strings = decoded;
    checks.chat = true;
    // Set together with strings, to match the slow side, where the chat check follows the
    // decoding.
    checks.chat_after_strings = decoded;
    checks.hash = true;
    // Null stands for the default roles, which must then come out the same as those
    // shared_default_role_config picks for this line.
    checks.roles = own_roles ? &roles : nullptr;
    // read fills these counts, but they are not compared here; scan_agrees compares them for the
    // whole file.
    PathCounts meta;
    PathCounts root;
    const std::string buffer = padded(text);
    // The view ends at the real text, while the padding stays readable behind it in buffer.
    const std::optional<FastLineResult> fast =
        reader.read(std::string_view(buffer.data(), text.size()), checks, meta, root, 0);
    // An empty result means the line was declined, which fails only for rows marked as decided. A
    // row marked false may still be read, and its result must then agree as well.
    if (!fast) {
        // Left to our reader, which the scan then asks.
        QVERIFY2(!decided, "the fast reading should decide this line");
        return;
    }
    QCOMPARE(fast->hash, slow_hash);
    QCOMPARE(fast->chat.is_valid, slow_chat.is_valid);
    QCOMPARE(fast->chat.error_msg, slow_chat.error_msg);
    QCOMPARE(fast->chat.failing_path, slow_chat.failing_path);
}

void TestScanFastAgreement::scan_agrees_data()
{
    QTest::addColumn<bool>("own_roles");
    QTest::newRow("default roles") << false;
    QTest::newRow("own roles") << true;
}

// Beyond the single lines, this covers what the scan gathers across them: offsets, failing lines,
// hashes, duplicates and path counts.
void TestScanFastAgreement::scan_agrees()
{
    QFETCH(bool, own_roles);
    QByteArray bytes;
    for (const Case& c : cases()) {
        bytes += c.line;
        bytes += "\n";
    }
    // Duplicates that differ only in white space, key order outside the messages and
    // metadata; one that differs in a role is no duplicate.
    bytes += R"({"messages":[{"role":"user","content":"2+2?"},{"role":"assistant","content":"<think>Add them.</think>4"}],"metadata":{"src":"b"}})";
    bytes += "\r\n";
    bytes += R"(  {"id": 9, "messages": [ {"role": "user",   "content": "2+2?"}, {"role": "assistant", "content": "<think>Add them.</think>4"} ]}  )";
    bytes += "\n";
    bytes += R"({"messages": [{"role": "system", "content": "2+2?"}, {"role": "assistant", "content": "<think>Add them.</think>4"}]})";
    bytes += "\n";
    bytes += R"({"conversations": [{"from": "system", "value": "Be brief."}, {"from": "human", "value": "Hi"}, {"from": "gpt", "value": "Hello"}], "source": "copy"})";
    bytes += "\n";
    bytes += "{\"messages\": [{\"role\": \"user\", \"content\": \"broken\"\n";
    bytes += R"({"messages": [{"role": "user", "content": "x"}, {"role": "assistant", "content": "{\"broken\": "}]})";
    bytes += "\n";
    bytes += "\xEF\xBB\xBF" R"({"messages": [{"role": "user", "content": "bom"}]})";
    bytes += "\n";

    QTemporaryDir dir;
    const std::string path = write_bytes(dir.filePath("fixture.jsonl"), bytes);
    // Stays false, so both scans run to the end of the file.
    const std::atomic<bool> cancelled{false};
    LineScanResult results[2];
    for (bool fast : {false, true}) {
        LineScanOptions options;
        // Fetched anew inside the loop, and given the same roles in both runs, so that the two
        // scans differ in fast_reader alone.
        options.validators = get_system_validators();
        if (own_roles) {
            // Gives only the user list, without "human", and leaves the others unset; line_agrees
            // sets the system and assistant lists as well.
            find_chat_format_validator(options.validators)
                ->set_role_config(RoleConfig(std::nullopt, std::nullopt, std::vector<std::string>{"user"}));
        }
        options.fast_reader = fast;
        options.block_size = 900;
        // Slot 0 holds the slow result and slot 1 the fast one.
        results[fast ? 1 : 0] = scan_lines(path, options, cancelled);
    }
    const LineScanResult& slow = results[0];
    const LineScanResult& fast = results[1];
    // Checked first, because two scans that both failed could agree on empty results.
    QVERIFY(!slow.error && !fast.error);
    QCOMPARE(fast.line_offsets, slow.line_offsets);
    QCOMPARE(fast.failures, slow.failures);
    QCOMPARE(fast.message_hashes, slow.message_hashes);
    QCOMPARE(fast.duplicates, slow.duplicates);
    QCOMPARE(fast.meta_path_counts.items(), slow.meta_path_counts.items());
    QCOMPARE(fast.root_props_path_counts.items(), slow.root_props_path_counts.items());
    // The fixture holds failures of every kind, so that the comparison means something.
    for (const std::vector<std::int64_t>& failing : slow.failures) {
        // Looking at the slow result is enough, as the fast one has just been shown equal to it.
        QVERIFY(!failing.empty());
    }
    // The two copies of the think-tag line and the ShareGPT copy; the reasoning kept
    // beside an empty answer is no part of the conversation's texts.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{16, 15}, {34, 14}, {35, 14}, {37, 11}};
    // Pairs are the later line and the first line with the same conversation, counted from zero:
    // 35 points to 14, not to the nearer copy 34. Fixed numbers also catch a mistake that both
    // readings share, which comparing them cannot show. The list is the same for both role
    // settings, so the roles in use must not affect the hash.
    QCOMPARE(slow.duplicates, expected);
}

QTEST_GUILESS_MAIN(TestScanFastAgreement)
#include "tst_scan_fast_agreement.moc"
