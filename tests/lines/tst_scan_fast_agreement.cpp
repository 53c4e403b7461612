// The scan's fast reading of a line (SIMD parser) against our own reader: the
// chat-format result (verdict, text and dot path) and the conversation hash must be the
// same both ways, line by line, and a whole scan must find the same failures and
// duplicates with the fast reading on and off.

#include "lines/line_scan.h"
#include "lines/line_scan_fast.h"
#include "files_fixture.h"
#include "json/json_reader.h"
#include "json/utf8.h"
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

// Three levels of the same comparison. line_agrees reads one line at a time with a fresh fast
// reader, block_lines_agree sets a reader that knows the whole block against readers that do not,
// and the two scan tests run scan_lines over a file. A difference at the first two levels points
// to the reader; one seen only in a scan points to the way blocks, threads or results are put
// together.
class TestScanFastAgreement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void line_agrees_data();
    void line_agrees();
    void scan_agrees_data();
    void scan_agrees();
    void block_lines_agree_data();
    void block_lines_agree();
    void scan_of_runs_agrees_data();
    void scan_of_runs_agrees();
};

namespace {

// One input line with a name for the test row. The line is UTF-8 without a newline, since
// scan_agrees adds one and expects each case to fill exactly one line of its file.
struct Case {
    const char* name;
    const char* line;
    // Whether the fast reading decides the line itself, whether or not the string
    // check runs with the others (else our reader may be asked).
    bool decided;
};

// Lines as they come in public fine-tuning sets, good and broken.
const std::vector<Case>& cases()
{
    // The order matters: scan_agrees writes the cases in this order and expects duplicates at
    // fixed places, counted from zero (11 is "sharegpt", 14 "think tags", 15 and 16 the two with
    // an empty answer). Inserting a case before those shifts the numbers. Adding at the end is
    // fine as long as the new conversation does not repeat an earlier one.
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
        {"mixed-case roles",
         R"({"messages": [{"role": "System", "content": "x"}, {"role": "USER", "content": "Hi"}, {"role": "Assistant", "content": "", "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "f", "arguments": "a"}}]}, {"role": "TOOL", "tool_call_id": "c1", "content": "r"}, {"role": "aSSISTANT", "content": "ok"}]})",
         true},
        {"role beyond ASCII",
         R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "\u0130PYTHON", "content": "x"}, {"role": "Ассистент", "content": "ok"}]})",
         true},
        {"results out of order and again",
         R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "", "tool_calls": [{"id": "a", "function": {"name": "f", "arguments": "1"}}, {"id": "b", "function": {"name": "g", "arguments": "2"}}]}, {"role": "tool", "tool_call_id": "b", "content": "2"}, {"role": "tool", "tool_call_id": "a", "content": "1"}, {"role": "tool", "tool_call_id": "a", "content": "again"}, {"role": "assistant", "content": "done"}]})",
         true},
        {"block result matching no call",
         R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": [{"type": "tool_use", "id": "t1", "name": "f", "input": {}}]}, {"role": "user", "content": [{"type": "text", "text": "see"}, {"type": "tool_result", "tool_use_id": "t2", "content": "x"}]}, {"role": "assistant", "content": "ok"}]})",
         true},
        {"value tool call left open",
         R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": [{"type": "tool_call", "id": "c9", "value": "{}"}, {"type": "tool_call", "id": "c8"}]}, {"role": "user", "content": "next"}, {"role": "assistant", "content": "ok"}]})",
         true},
        {"blank text beside a value",
         R"({"messages": [{"role": "user", "content": [{"type": "text", "text": " ", "value": "words"}]}, {"role": "assistant", "content": [{"type": "text", "value": "\u00a0"}]}]})",
         true},
        {"gemini calls in parts",
         R"({"contents": [{"role": "user", "parts": [{"text": "Call it"}]}, {"role": "model", "parts": [{"function_call": {"name": "f", "args": {"x": 1}}}]}, {"role": "function", "parts": [{"function_response": {"name": "f", "response": {"ok": true}}}]}, {"role": "model", "parts": [{"text": "\u3000"}]}]})",
         true},
        {"sharegpt message with content",
         R"({"conversations": [{"from": "human", "value": "Hi", "content": "x"}, {"from": "gpt", "value": "Hello"}]})", true},
        {"sharegpt blocks under value",
         R"({"conversations": [{"from": "human", "value": [{"type": "text", "value": "Hi"}]}, {"from": "gpt", "value": [{"type": "tool_call", "id": "v1", "value": "{}"}]}, {"from": "observation", "value": "x", "tool_call_id": "v1"}, {"from": "gpt", "value": "done"}]})",
         true},
        {"messages key after conversations",
         R"({"conversations": [{"from": "human", "value": "Hi"}], "id": 4, "messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": ""}]})",
         true},
        {"blank and non-blank beyond ASCII",
         R"({"messages": [{"role": "user", "content": "\u00a0\u2003\u0085"}, {"role": "assistant", "content": "\u00e9t\u00e9 数据"}]})",
         true},
        {"json text behind wide space", R"({"messages": [{"role": "user", "content": "x"}, {"role": "assistant", "content": "\u3000[1]"}]})",
         false},
        {"repeated member in a block",
         R"({"messages": [{"role": "user", "content": [{"type": "text", "type": "tool_result", "tool_use_id": "z"}]}, {"role": "assistant", "content": "ok"}]})",
         false},
        {"repeated messages key",
         R"({"messages": [{"role": "user", "content": "a"}], "messages": [{"role": "user", "content": "b"}, {"role": "assistant", "content": "c"}]})",
         false},
        {"numbers and nesting in a call",
         R"({"messages": [{"role": "user", "content": "Go"}, {"role": "assistant", "content": "", "tool_calls": [{"id": "n1", "type": "function", "function": {"name": "f", "arguments": {"i": -7, "big": 9223372036854775807, "x": 2.5, "e": 1e300, "t": -1.5e-7, "ok": true, "no": false, "z": null, "s": "", "nest": [[], {}, [1, [2, {"k": "v"}]]]}}}]}, {"role": "tool", "tool_call_id": "n1", "content": "done"}, {"role": "assistant", "content": "ok"}]})",
         true},
        {"escapes, nul and astral characters",
         R"({"messages": [{"role": "user", "content": "tab\there \"q\" \\ \u0000 end \u00e9 \ud83d\ude00 \/"}, {"role": "assistant", "content": [{"type": "text", "text": "\u6570\u636e"}]}]})",
         true},
        {"empty lists and objects",
         R"({"messages": [{"role": "user", "content": []}, {"role": "assistant", "content": {}, "parts": [], "tool_calls": []}]})",
         true},
    };
    return all;
}

// The SIMD parser loads wide chunks and may touch bytes beyond the end of the text, so readable
// bytes must follow it. Callers pass on a view of the original length only; the zero bytes are
// room, not content.
std::string padded(std::string_view text)
{
    std::string s(text);
    s.append(FAST_READER_PADDING, '\0');
    return s;
}

// Every result of the two scans is the same (the first difference fails the test).
void compare_scans(const LineScanResult& fast, const LineScanResult& slow)
{
    // QVERIFY and QCOMPARE leave only this function when they fail, so a caller has to look at
    // QTest::currentTestFailed() before it goes on. Errors are checked first because results of a
    // scan that stopped early could not be compared.
    QVERIFY(!slow.error && !fast.error);
    QCOMPARE(fast.line_offsets, slow.line_offsets);
    // The lists must be equally long before the loop uses the same index in both.
    QCOMPARE(fast.failures.size(), slow.failures.size());
    for (std::size_t v = 0; v < slow.failures.size(); ++v) {
        // Copied into plain vectors, so that the failing lines are compared one by one and in
        // order.
        QCOMPARE(std::vector<std::int64_t>(fast.failures[v].begin(), fast.failures[v].end()),
                 std::vector<std::int64_t>(slow.failures[v].begin(), slow.failures[v].end()));
    }
    QCOMPARE(fast.message_hashes, slow.message_hashes);
    QCOMPARE(fast.duplicates.to_pairs(), slow.duplicates.to_pairs());
    // The order of the paths counts as well as their numbers, so the fast reading must meet new
    // paths in the same sequence as the slow one.
    QCOMPARE(fast.meta_path_counts.items(), slow.meta_path_counts.items());
    QCOMPARE(fast.root_props_path_counts.items(), slow.root_props_path_counts.items());
}

}  // namespace

void TestScanFastAgreement::line_agrees_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("decided");
    QTest::addColumn<bool>("strings");
    QTest::addColumn<bool>("own_roles");
    for (const Case& c : cases()) {
        // Four rows per case, since each of the two switches can change which work the fast reader
        // does on the line while the expected verdict and hash must hold.
        for (bool strings : {false, true}) {
            for (bool own_roles : {false, true}) {
                QTest::addRow("%s%s%s", c.name, strings ? ", with strings" : "", own_roles ? ", own roles" : "")
                    << QString::fromUtf8(c.line) << c.decided << strings << own_roles;
            }
        }
    }
}

// Works out hash, chat verdict and string verdict with our own reader first, then asks the fast
// reader for all of them in one call and compares. Where the fast reader gives no result the test
// passes, but only for cases not marked as decided.
void TestScanFastAgreement::line_agrees()
{
    QFETCH(QString, line);
    QFETCH(bool, decided);
    QFETCH(bool, strings);
    QFETCH(bool, own_roles);
    // Without the parser there is nothing to compare, so the row is skipped and does not count as
    // a failure.
    if (!FastLineReader::available()) {
        QSKIP("built without the SIMD parser");
    }
    const std::string text = line.toStdString();
    // Roles the user set: "narrator" is an assistant, "human" is no user.
    const RoleConfig roles(std::nullopt, std::vector<std::string>{"system"}, std::vector<std::string>{"user"},
                           std::vector<std::string>{"assistant", "gpt", "model", "narrator"});

    std::optional<json::Value> parsed = json::try_parse(text);
    // Every case has to be valid JSON for our reader; lines that do not parse are covered by the
    // block and scan tests.
    QVERIFY(parsed.has_value());
    // Hash and chat verdict are taken from the value as it was read, before any string in it is
    // decoded.
    const std::uint64_t slow_hash = conversation_hash(*parsed);
    // The chat-format check reads the line as it stands, whatever else runs on it.
    const CheckResult slow_chat =
        check_chat_format(*parsed, own_roles ? roles : shared_default_role_config(*parsed));
    // The string check gets a deep copy, so decoding JSON held inside strings cannot reach the
    // value the other results came from.
    json::Value decoded = parsed->deep_copy();
    const bool slow_strings = deep_json_parse(decoded).is_valid;

    FastLineReader reader;
    FastLineChecks checks;
    checks.strings = strings;
    checks.chat = true;
    checks.hash = true;
    // No role configuration here stands for the default roles, which the slow side picks with
    // shared_default_role_config; both ways have to end in the same verdict.
    checks.roles = own_roles ? &roles : nullptr;
    // The reader needs somewhere to count paths, but the counts are not compared here;
    // block_lines_agree and the scans do that.
    PathCounts meta;
    PathCounts root;
    // The buffer is a named variable because the view passed to read() points into it; a temporary
    // would be gone too early.
    const std::string buffer = padded(text);
    const std::optional<FastLineResult> fast =
        reader.read(std::string_view(buffer.data(), text.size()), checks, meta, root, 0);
    // The check goes one way only: a decided case must give a result, while a case not marked so
    // may give one or not. If it does, the result is compared like any other.
    if (!fast) {
        // Left to our reader, which the scan then asks.
        QVERIFY2(!decided, "the fast reading should decide this line");
        return;
    }
    QCOMPARE(fast->hash, slow_hash);
    // With the string check off, the field answers a question that was not asked, so it is left
    // out.
    if (strings) {
        QCOMPARE(fast->strings_valid, slow_strings);
    }
    QCOMPARE(fast->chat.is_valid, slow_chat.is_valid);
    // The message and the path are compared as well as the verdict, because two readings can both
    // reject a line and still blame different places.
    QCOMPARE(fast->chat.error_msg, slow_chat.error_msg);
    QCOMPARE(fast->chat.failing_path, slow_chat.failing_path);
}

void TestScanFastAgreement::scan_agrees_data()
{
    QTest::addColumn<bool>("own_roles");
    QTest::newRow("default roles") << false;
    QTest::newRow("own roles") << true;
}

void TestScanFastAgreement::scan_agrees()
{
    QFETCH(bool, own_roles);
    QByteArray bytes;
    // One line per case, so a case's index in cases() is also its line number in the scan, counted
    // from zero.
    for (const Case& c : cases()) {
        bytes += c.line;
        bytes += "\n";
    }
    // Duplicates that differ only in white space, key order outside the messages and
    // metadata; one that differs in a role is no duplicate.
    bytes += R"({"messages":[{"role":"user","content":"2+2?"},{"role":"assistant","content":"<think>Add them.</think>4"}],"metadata":{"src":"b"}})";
    // This copy ends in CRLF, so the carriage return too must be kept out of the comparison of
    // conversations.
    bytes += "\r\n";
    bytes += R"(  {"id": 9, "messages": [ {"role": "user",   "content": "2+2?"}, {"role": "assistant", "content": "<think>Add them.</think>4"} ]}  )";
    bytes += "\n";
    // The first role is system here and user in the think-tag case; the texts are the same. This
    // is line copies + 2, which is therefore missing from the expected pairs.
    bytes += R"({"messages": [{"role": "system", "content": "2+2?"}, {"role": "assistant", "content": "<think>Add them.</think>4"}]})";
    bytes += "\n";
    bytes += R"({"conversations": [{"from": "system", "value": "Be brief."}, {"from": "human", "value": "Hi"}, {"from": "gpt", "value": "Hello"}], "source": "copy"})";
    bytes += "\n";
    // The object and the list are left open, so the line is no JSON document and has to be
    // reported by both scans.
    bytes += "{\"messages\": [{\"role\": \"user\", \"content\": \"broken\"\n";
    // A valid line whose answer looks like JSON but breaks off, so it takes the string check to
    // find the fault.
    bytes += R"({"messages": [{"role": "user", "content": "x"}, {"role": "assistant", "content": "{\"broken\": "}]})";
    bytes += "\n";
    // A byte order mark in front of a line in the middle of the file, not at its start; both
    // readings have to treat it alike.
    bytes += "\xEF\xBB\xBF" R"({"messages": [{"role": "user", "content": "bom"}]})";
    bytes += "\n";

    QTemporaryDir dir;
    const std::string path = write_bytes(dir.filePath("fixture.jsonl"), bytes);
    const std::atomic<bool> cancelled{false};
    // Index 0 holds the scan without the fast reading, index 1 the one with it.
    LineScanResult results[2];
    for (bool fast : {false, true}) {
        LineScanOptions options;
        options.validators = get_system_validators();
        if (own_roles) {
            // Only the user role is set; the other two are passed as nullopt. The change is made
            // for both scans, as the option list is built anew in each pass of the loop.
            find_chat_format_validator(options.validators)
                ->set_role_config(RoleConfig(std::nullopt, std::nullopt, std::vector<std::string>{"user"}));
        }
        options.fast_reader = fast;
        // Small enough that the fixture is read in many blocks with a few lines each, so results
        // from separate blocks have to be joined correctly.
        options.block_size = 900;
        results[fast ? 1 : 0] = scan_lines(path, options, cancelled);
    }
    const LineScanResult& slow = results[0];
    const LineScanResult& fast = results[1];
    compare_scans(fast, slow);
    // A failed check in compare_scans returns only from there. Without this the test would carry
    // on with results already known to differ.
    if (QTest::currentTestFailed()) {
        return;
    }
    // The fixture holds failures of every kind that is on by default, so that the
    // comparison means something.
    const auto on_by_default = get_system_validators();
    // failures has one list per validator, in the order the validators were given, so the same
    // index finds the validator in a fresh set. If one that is on by default found nothing, two
    // equal empty lists would say nothing about it.
    for (std::size_t i = 0; i < slow.failures.size(); ++i) {
        QVERIFY(!on_by_default[i]->enabled || !slow.failures[i].empty());
    }
    // The two copies of the think-tag line and the ShareGPT copy; the reasoning kept
    // beside an empty answer is no part of the conversation's texts.
    // The copies come right after the cases.
    const auto copies = static_cast<std::int64_t>(cases().size());
    // Pairs of a line and the first line with the same conversation. Both think-tag copies name
    // 14, not each other, and the ShareGPT copy names 11. The pair 16, 15 comes from the cases
    // themselves: their messages differ only in reasoning_content. The same pairs are expected
    // with own roles, so roles set by the user have no say in what is a duplicate.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {16, 15}, {copies, 14}, {copies + 1, 14}, {copies + 3, 11}};
    // Checking one scan is enough, because compare_scans has already found the two equal.
    QCOMPARE(slow.duplicates.to_pairs(), expected);
}

namespace {

// Blocks whose lines read in runs must read as each line does alone: lines that are
// not one document each, or that the parser refuses, among good ones.
const std::vector<std::pair<const char*, QByteArray>>& blocks()
{
    // The frame around the odd lines. It carries a root property, a conversation and nested
    // metadata, so a good line that is lost or read twice because of a bad neighbour shows in the
    // hashes or path counts.
    static const QByteArray good = R"({"lang": "en", "messages": [{"role": "user", "content": "hi"}], "metadata": {"a": {"b": 1}, "c": 2}})";
    // Each block puts trouble where a run could lose its place: a quote left open, a document that
    // goes on to the next line, two documents on one line. Blocks with a nul byte give their
    // length, as QByteArray would otherwise stop at it; for "nul after a document" that is 8 bytes
    // of JSON, the nul and the newline, 10 in all.
    static const std::vector<std::pair<const char*, QByteArray>> all = {
        {"good lines", good + "\n" + good + "\n" + good + "\n"},
        {"broken line between good ones", good + "\n{\"a\": 1\n" + good + "\n"},
        {"document over two lines", good + "\n{\"a\":\n1}\n" + good + "\n"},
        {"two documents on a line", good + "\n{\"a\": 1} {\"b\": 2}\n{\"a\": 1}{\"b\": 2}\n" + good + "\n"},
        {"scalars and arrays", good + "\n123\n\"text\"\ntrue\nnull\n[1, {\"x\": [2]}]\n[]\n" + good + "\n"},
        {"invalid utf-8", good + "\n{\"a\": \"\xff\"}\n" + good + "\n"},
        {"lone surrogate", good + "\n{\"a\": \"\\ud800\"}\n" + good + "\n"},
        {"crlf", good + "\r\n" + good + "\r\n{\"a\": 1}\r\n"},
        {"nul after a document", good + "\n" + QByteArray("{\"a\": 1}\0\n", 10) + good + "\n"},
        {"nul in a string", good + "\n" + QByteArray("{\"a\": \"x\0y\"}\n", 14) + good + "\n"},
        {"blank lines", "\n\n" + good + "\n   \n\t\n" + good + "\n\n"},
        {"vertical tab and form feed around", "\v" + good + "\f\n \f{\"a\": 1}\v \n" + good + "\n"},
        {"byte order mark inside", good + "\n\xEF\xBB\xBF{\"a\": 1}\n" + good + "\n"},
        {"unclosed string at the end", good + "\n" + good + "\n{\"a\": \"xyz"},
        {"unclosed string before the end", good + "\n{\"a\": \"xyz\n" + good + "\n"},
        {"quote at the end", good + "\n[1, 2]\"\n" + good + "\n"},
        {"backslash at the end", good + "\n{\"a\": 1}\\\n" + good + "\n"},
        {"no newline at the end", good + "\n" + good},
        {"repeated key, big integer, minus zero",
         good + "\n{\"a\": 1, \"a\": 2}\n{\"n\": 18446744073709551616}\n{\"z\": -0}\n" + good + "\n"},
        {"nested json strings",
         good + "\n{\"content\": \"{\\\"x\\\": [1]}\"}\n{\"content\": \" [broken\"}\n{\"content\": \"{\\\"a\\\": 1, \\\"a\\\": 2}\"}\n" + good + "\n"},
        {"paths in changing order",
         "{\"a\": 1, \"b\": {\"c\": 2}, \"metadata\": {\"x\": 1, \"y\": 2}}\n{\"b\": {\"c\": 2}, \"a\": 1, \"metadata\": {\"y\": 2}}\n"
         "{\"d\": 1}\n{\"a\": 1, \"b\": 3, \"metadata\": {\"x\": {\"z\": 1}}}\n{\"metadata\": 5, \"a\": {}}\n"},
        {"control character in a string", good + "\n{\"a\": \"tab\there\"}\n" + good + "\n"},
    };
    return all;
}

}  // namespace

void TestScanFastAgreement::block_lines_agree_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("strings");
    for (const auto& [name, block] : blocks()) {
        for (bool strings : {false, true}) {
            QTest::addRow("%s%s", name, strings ? ", strings" : "") << block << strings;
        }
    }
}

// Reads every line of a block twice, once with a reader that was given the whole block and once
// with a new reader that was not. After each line the results are compared, and at the end the
// path counts. Our own reader takes no part here; the scan tests bring it in.
void TestScanFastAgreement::block_lines_agree()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, strings);
    if (!FastLineReader::available()) {
        QSKIP("built without the SIMD parser");
    }
    // Built from pointer and size, not from a C string, so nul bytes inside the block are kept.
    const std::string bytes = padded(std::string_view(block.constData(), static_cast<std::size_t>(block.size())));
    // Covers the block without its padding. The lines below are cut out of this view and not
    // copied, so in_block receives pieces of the very memory it was given.
    const std::string_view whole(bytes.data(), static_cast<std::size_t>(block.size()));
    FastLineChecks checks;
    checks.strings = strings;
    checks.chat = true;
    checks.hash = true;

    FastLineReader in_block;
    in_block.set_block(whole);
    // Separate counts for the two ways: shared ones would add both together and hide a difference.
    PathCounts block_meta;
    PathCounts block_root;
    PathCounts alone_meta;
    PathCounts alone_root;
    std::int64_t line = 0;
    std::size_t start = 0;
    while (start < whole.size()) {
        const std::size_t nl = whole.find('\n', start);
        // The newline belongs to the line, and a last line without one runs to the end of the
        // block. For "ab\ncd" the cuts are 0 to 3 and 3 to 5.
        const std::size_t end = nl == std::string_view::npos ? whole.size() : nl + 1;
        const std::string_view text = utf8::strip_ascii(whole.substr(start, end - start));
        // Moved on before the test for a blank line; with the continue below coming first, a blank
        // line would be read for ever.
        start = end;
        if (text.empty()) {
            continue;
        }
        // A new reader for each line, so nothing remembered from an earlier line can help or hurt
        // it.
        FastLineReader alone;
        // The line is still followed by the rest of the block or by the padding, so the parser has
        // readable bytes behind it without a copy.
        const std::optional<FastLineResult> a = alone.read(text, checks, alone_meta, alone_root, line);
        const std::optional<FastLineResult> b = in_block.read(text, checks, block_meta, block_root, line);
        const QByteArray shown = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
        // Both must give a result or both must decline. If only one declined, the outcome for a
        // line would depend on its neighbours.
        QVERIFY2(a.has_value() == b.has_value(), shown.constData());
        if (a) {
            QCOMPARE(b->is_object, a->is_object);
            QCOMPARE(b->strings_valid, a->strings_valid);
            QCOMPARE(b->chat, a->chat);
            QCOMPARE(b->hash, a->hash);
        }
        // Blank lines do not reach this point and so take no number. Both readers get the same
        // number for a line, which matters because a path counts once per line.
        ++line;
    }
    // Compared after the last line, so a path counted wrongly anywhere in the block shows,
    // including one from a line that both readers declined.
    QCOMPARE(block_meta.items(), alone_meta.items());
    QCOMPARE(block_root.items(), alone_root.items());
}

void TestScanFastAgreement::scan_of_runs_agrees_data()
{
    QTest::addColumn<int>("block_size");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("strict_utf8");
    // Twelve rows. Lines of about 100 bytes give some seven to a 700-byte block and about fifty to
    // a 5000-byte one, so the same trouble falls at different places in a block and, with two
    // threads, is shared out differently.
    for (int block_size : {0, 700, 5000}) {
        for (int threads : {1, 2}) {
            for (bool strict : {false, true}) {
                QTest::addRow("block %d, %d threads%s", block_size, threads, strict ? ", strict utf-8" : "")
                    << block_size << threads << strict;
            }
        }
    }
}

// Many lines (several runs) with every block above inside them: a whole scan finds the
// same with the fast reading on and off.
void TestScanFastAgreement::scan_of_runs_agrees()
{
    QFETCH(int, block_size);
    QFETCH(int, threads);
    QFETCH(bool, strict_utf8);
    QByteArray bytes;
    int k = 0;
    // Every round places each block after 30 plain lines, about 3 KB. With 22 blocks and 40 rounds
    // that makes 26400 plain lines, enough to bring the odd lines up against many different block
    // edges.
    for (int round = 0; round < 40; ++round) {
        for (const auto& [name, block] : blocks()) {
            // k runs on through all blocks and rounds and is not reset, so the patterns below
            // drift against the blocks around them.
            for (int i = 0; i < 30; ++i, ++k) {
                // The remainders make repeats on purpose. The question is one of eleven, so k = 0
                // and k = 11 both ask "q0" and are duplicates, although their ids are 0 and 4.
                // Only every third line has metadata, so the set of paths changes from line to
                // line.
                bytes += "{\"id\": " + QByteArray::number(k % 7) + ", \"messages\": [{\"role\": \"user\", \"content\": \"q"
                         + QByteArray::number(k % 11) + "\"}, {\"role\": \"assistant\", \"content\": \"a\"}]"
                         + (k % 3 == 0 ? ", \"metadata\": {\"n\": " + QByteArray::number(k) + "}" : QByteArray()) + "}\n";
            }
            bytes += block;
            // Some blocks end without a newline. The next plain line would then be glued to the
            // block's last line and change what that line tests.
            if (!bytes.endsWith('\n')) {
                bytes += '\n';
            }
        }
    }
    QTemporaryDir dir;
    const std::string path = write_bytes(dir.filePath("runs.jsonl"), bytes);
    const std::atomic<bool> cancelled{false};
    LineScanResult results[2];
    for (bool fast : {false, true}) {
        LineScanOptions options;
        options.validators = get_system_validators();
        options.fast_reader = fast;
        // Test columns hold an int, while the option is a size.
        options.block_size = static_cast<std::size_t>(block_size);
        options.threads = threads;
        // The same setting goes to both scans. The blocks hold invalid UTF-8 and a lone surrogate,
        // so the two readings must agree on such lines under either rule.
        options.strict_utf8 = strict_utf8;
        results[fast ? 1 : 0] = scan_lines(path, options, cancelled);
    }
    const LineScanResult& slow = results[0];
    const LineScanResult& fast = results[1];
    compare_scans(fast, slow);
    // As in scan_agrees, a difference found in the helper has to stop the test here.
    if (QTest::currentTestFailed()) {
        return;
    }
    const auto on_by_default = get_system_validators();
    // Shows that the blocks really set off each validator that is on by default; two scans that
    // found nothing would agree as well.
    for (std::size_t i = 0; i < slow.failures.size(); ++i) {
        QVERIFY(!on_by_default[i]->enabled || !slow.failures[i].empty());
    }
}

// Makes a main function with a core application and no GUI, so the tests run without a display.
// The moc file included after it is needed because the Q_OBJECT class is defined in a source file,
// not a header.
QTEST_GUILESS_MAIN(TestScanFastAgreement)
#include "tst_scan_fast_agreement.moc"
