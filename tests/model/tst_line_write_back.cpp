// Write-back of the Pretty-print editor and of the JSON tab: values that were JSON text
// in the line come back as text, and as their exact old text while unchanged.

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/json_utils.h"
#include "model/line_write_back.h"

#include <QtTest>

using namespace kestrune;

namespace {

// The document the editors show for a line: JSON held in strings expanded.
json::Value expanded(const std::string& line)
{
    // Text that doesn't parse gives a null value. Otherwise deep_json_parse works in place on the
    // parsed value, so nested JSON text is already decoded when it is returned.
    std::optional<json::Value> value = json::try_parse(line);
    if (!value) {
        return json::Value();
    }
    deep_json_parse(*value);
    return *value;
}

}  // namespace

// The tests pass the old line as reference together with the text of an editor. The reference
// shows which values were JSON text before, and what that text was.
class TestLineWriteBack : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pretty_write_back_data();
    void pretty_write_back();
    void json_tab_uses_spaced_separators();
    void broken_pretty_text_is_joined();
    void empty_json_tab_document_is_an_object();
};

void TestLineWriteBack::pretty_write_back_data()
{
    QTest::addColumn<QString>("line");
    // A change to the expanded document, as "path=json" on a member of the first message
    // or of the top level ("" for none).
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("expected");

    // The content text has line breaks while the line around it is compact, so a rewrite of either
    // shows up in the result.
    const QString json_mode = QStringLiteral(
        R"({"messages":[{"role":"assistant","content":"{\n  \"a\": 1,\n  \"b\": \"é\"\n}"}],"x":{"k":[1,2]}})");
    QTest::newRow("unchanged pretty JSON text keeps its text") << json_mode << QString() << json_mode;
    QTest::newRow("other member edited, JSON text kept")
        << json_mode << "x={\"k\": [1]}"
        << R"({"messages":[{"role":"assistant","content":"{\n  \"a\": 1,\n  \"b\": \"é\"\n}"}],"x":{"k":[1]}})";
    // A changed value comes back as a string on one line with spaced separators; its old
    // indentation is gone, while the line around it stays compact.
    QTest::newRow("edited JSON text written anew")
        << json_mode << "content={\"a\": 2, \"b\": \"é\"}"
        << R"({"messages":[{"role":"assistant","content":"{\"a\": 2, \"b\": \"é\"}"}],"x":{"k":[1,2]}})";
    // 1.0 and 1 are equal as numbers but written differently, so the old text is not reused.
    QTest::newRow("1.0 to 1 inside JSON text is a change")
        << R"({"messages":[{"role":"user","content":"{\"v\":1.0}"}]})" << "content={\"v\": 1}"
        << R"({"messages":[{"role":"user","content":"{\"v\": 1}"}]})";
    // The two blanks in [1,  2] would be lost if the inner text were written anew.
    QTest::newRow("nested JSON text unchanged")
        << R"({"messages":[{"role":"user","content":"{\"inner\": \"[1,  2]\", \"n\": 1}"}]})" << QString()
        << R"({"messages":[{"role":"user","content":"{\"inner\": \"[1,  2]\", \"n\": 1}"}]})";
    QTest::newRow("objects held as objects stay objects")
        << R"({"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"metadata":{"a":{"b":1}}})" << QString()
        << R"({"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"metadata":{"a":{"b":1}}})";
}

void TestLineWriteBack::pretty_write_back()
{
    QFETCH(QString, line);
    QFETCH(QString, edit);
    QFETCH(QString, expected);
    const std::string reference = line.toStdString();
    json::Value document = expanded(reference);
    if (!edit.isEmpty()) {
        // Only the first = splits key from value, so the JSON after it may contain more of them.
        const QString key = edit.section(QLatin1Char('='), 0, 0);
        const std::optional<json::Value> value = json::try_parse(edit.section(QLatin1Char('='), 1).toStdString());
        QVERIFY(value);
        // content is replaced in the first message; another key is set at the top level.
        if (key == QLatin1String("content")) {
            document.find("messages")->as_array().front().as_object().set("content", *value);
        } else {
            document.as_object().set(key.toStdString(), *value);
        }
    }
    const std::string pretty_text = json::to_pretty(document);
    QCOMPARE(QString::fromStdString(kestrune::pretty_write_back(reference, pretty_text)), expected);
}

void TestLineWriteBack::json_tab_uses_spaced_separators()
{
    const std::string line = R"({"messages":[{"role":"user","content":"{\"a\":1}"}],"n":1.0})";
    // The content goes back to its exact old text, without blanks, while the line around it gets
    // them.
    const std::string document = json::to_inline(expanded(line));
    const std::optional<std::string> written = json_tab_write_back(line, document);
    QVERIFY(written);
    QCOMPARE(QString::fromStdString(*written),
             QStringLiteral(R"({"messages": [{"role": "user", "content": "{\"a\":1}"}], "n": 1.0})"));
    // A document that doesn't parse yields no result, unlike pretty_write_back, which still
    // returns text.
    QVERIFY(!json_tab_write_back(line, "{broken"));
}

void TestLineWriteBack::broken_pretty_text_is_joined()
{
    // Indentation and line breaks are dropped with nothing put in their place, so "b" follows
    // directly after the comma.
    QCOMPARE(QString::fromStdString(kestrune::pretty_write_back("{}", "{\n  \"a\": 1,\n  \"b\":\n}")),
             QStringLiteral("{\"a\": 1,\"b\":}"));
}

void TestLineWriteBack::empty_json_tab_document_is_an_object()
{
    // Blank text is taken as an empty object, not as a parse error.
    const std::optional<std::string> written = json_tab_write_back("{}", "  ");
    QVERIFY(written);
    QCOMPARE(QString::fromStdString(*written), QStringLiteral("{}"));
}

QTEST_GUILESS_MAIN(TestLineWriteBack)
#include "tst_line_write_back.moc"
