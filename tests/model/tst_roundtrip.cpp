// Every line of the example datasets, rebuilt without edits, must be the line's own
// value: same members, same types, same strings, same number forms (1.0 stays 1.0, big
// integers keep their digits). Only the order of the members at the top of the line
// may change (root properties go behind the structural keys). The second test also
// checks what the line means (display texts, thoughts, tool calls and results,
// metadata, root properties) before and after, message by message.

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_model.h"
#include "strict_json.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace kestrune;

namespace {

QString inline_text(const json::Value& value)
{
    return QString::fromStdString(json::to_inline(value));
}

QString optional_text(const std::optional<json::Value>& value)
{
    return value ? inline_text(*value) : QStringLiteral("<absent>");
}

QStringList keys_of(const json::Value& object)
{
    QStringList keys;
    for (const json::Member& member : object.as_object()) {
        keys << QString::fromStdString(member.key);
    }
    return keys;
}

bool is_empty_metadata(const json::Value* metadata)
{
    if (metadata == nullptr) {
        return true;
    }
    if (metadata->is_object()) {
        return metadata->as_object().empty();
    }
    return !metadata->is_array() && !metadata->truthy();
}

}  // namespace

class TestRoundTrip : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unedited_line_keeps_its_content_data();
    void unedited_line_keeps_its_content();

private:
    void compare_messages(const Conversation& before, const Conversation& after);
    void compare_message_maps(const json::Value& before, const json::Value& after,
                              const std::vector<MessageObject>& objects);
    void compare_top_level(const json::Value& before, const json::Value& after);
};

void TestRoundTrip::unedited_line_keeps_its_content_data()
{
    QTest::addColumn<QByteArray>("line");

    // The example datasets, and lines in every odd dialect kept beside this test.
    const QDir source(QStringLiteral(KESTRUNE_SOURCE_DIR));
    int rows = 0;
    for (const QString& folder : {QStringLiteral("examples"), QStringLiteral("tests/model/data")}) {
        const QDir dir(source.filePath(folder));
        for (const QString& name : dir.entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            int number = 0;
            for (const QByteArray& raw : file.readAll().split('\n')) {
                ++number;
                const QByteArray line = raw.trimmed();
                if (!line.isEmpty()) {
                    QTest::addRow("%s/%s:%d", qPrintable(folder), qPrintable(name), number) << line;
                    ++rows;
                }
            }
        }
    }
    if (rows == 0) {
        QTest::newRow("no datasets") << QByteArray();
    }
}

void TestRoundTrip::unedited_line_keeps_its_content()
{
    QFETCH(QByteArray, line);
    if (line.isEmpty()) {
        QSKIP("no datasets to read");
    }
    const std::string text = utf8::decode_lossy(line.toStdString());
    const std::optional<json::Value> parsed = json::try_parse(text);
    if (!parsed) {
        // A line that is not JSON has no conversation to rebuild.
        QVERIFY(!Conversation::from_json(text, 0));
        return;
    }

    const json::Value pristine = parsed->deep_copy();
    const Conversation before(pristine.deep_copy(), 0, text);
    const Conversation conversation(*parsed, 0, text);
    const json::Value rebuilt = conversation.to_dict();
    if (parsed->is_object()) {
        QVERIFY(rebuilt.same_container(*parsed));
    }
    // The line's own value, member order at the top aside.
    QCOMPARE(strict_form(rebuilt), strict_form(pristine));
    const std::string rebuilt_text = json::to_inline(rebuilt);
    // Rebuilding the same record again (as every further edit does) changes nothing.
    QCOMPARE(QString::fromStdString(json::to_inline(conversation.to_dict())), QString::fromStdString(rebuilt_text));

    const std::optional<Conversation> after = Conversation::from_json(rebuilt_text, 0);
    QVERIFY(after);
    compare_messages(before, *after);
    if (QTest::currentTestFailed()) {
        return;
    }
    compare_message_maps(extract_messages_list(pristine), extract_messages_list(rebuilt), before.messages);
    if (QTest::currentTestFailed()) {
        return;
    }
    compare_top_level(pristine, rebuilt);
    if (QTest::currentTestFailed()) {
        return;
    }

    // The metadata and the root properties are those of the original line.
    QCOMPARE(inline_text(json::Value(after->root_metadata)), inline_text(json::Value(before.root_metadata)));
    if (!is_empty_metadata(&before.metadata)) {
        QCOMPARE(inline_text(after->metadata), inline_text(before.metadata));
    }
    QCOMPARE(after->turn_count, before.turn_count);
    QCOMPARE(after->system_count, before.system_count);

    // A second save of the rebuilt line changes nothing.
    QCOMPARE(QString::fromStdString(json::to_inline(after->to_dict())), QString::fromStdString(rebuilt_text));
}

void TestRoundTrip::compare_messages(const Conversation& before, const Conversation& after)
{
    QCOMPARE(after.messages.size(), before.messages.size());
    for (std::size_t i = 0; i < before.messages.size(); ++i) {
        const MessageObject& a = before.messages[i];
        const MessageObject& b = after.messages[i];
        const QByteArray where = "message " + QByteArray::number(static_cast<qulonglong>(i));
        QVERIFY2(a.role == b.role, where);
        QVERIFY2(a.name == b.name, where);
        QVERIFY2(a.message_type == b.message_type, where);
        QVERIFY2(a.content_key == b.content_key, where);
        QVERIFY2(a.is_json == b.is_json, where);
        QCOMPARE(optional_text(b.parsed_content), optional_text(a.parsed_content));
        QCOMPARE(QString::fromStdString(b.content), QString::fromStdString(a.content));
        QCOMPARE(optional_text(b.thought_content), optional_text(a.thought_content));
        QCOMPARE(optional_text(b.tool_calls), optional_text(a.tool_calls));
        QCOMPARE(optional_text(b.tool_results), optional_text(a.tool_results));
    }
}

// What a value under `content` or `parts` says when read as a user message's: the
// kind, the text (the structure when it is JSON), the thought and the tool data.
static QString reading_of(std::string_view key, const json::Value& value, QString* thought)
{
    json::Object probe;
    probe.set("role", "user");
    probe.set(key, value.deep_copy());
    const MessageObject read = parse_raw_message_to_object(json::Value(std::move(probe)));
    *thought = optional_text(read.thought_content);
    const QString text = read.is_json ? optional_text(read.parsed_content) : QString::fromStdString(read.content);
    return QStringList{QString::fromUtf8(message_object_type_value(read.message_type).data()), text,
                       optional_text(read.tool_calls), optional_text(read.tool_results)}
        .join(QLatin1Char('|'));
}

static const json::Value* reasoning_value(const json::Value& map)
{
    const json::Value* reasoning = map.find("reasoning_content");
    return reasoning != nullptr ? reasoning : map.find("reasoning");
}

void TestRoundTrip::compare_message_maps(const json::Value& before, const json::Value& after,
                                         const std::vector<MessageObject>& objects)
{
    const json::Array& old_items = before.as_array();
    const json::Array& new_items = after.as_array();
    QCOMPARE(new_items.size(), old_items.size());
    std::size_t message = 0;
    for (std::size_t i = 0; i < old_items.size(); ++i) {
        const json::Value& old_item = old_items[i];
        const json::Value& new_item = new_items[i];
        const QByteArray where = "item " + QByteArray::number(static_cast<qulonglong>(i));
        if (!old_item.is_object()) {
            QVERIFY2(old_item == new_item, where);
            continue;
        }
        QVERIFY2(new_item.is_object(), where);
        const MessageObject& object = objects.at(message++);
        // No key is added or lost, and the keys keep their order.
        QCOMPARE(keys_of(new_item), keys_of(old_item));
        for (const json::Member& member : old_item.as_object()) {
            const QByteArray at = where + " key " + member.key.c_str();
            const json::Value& new_value = *new_item.find(member.key);
            if (member.key == "content" || member.key == "parts") {
                // Whichever key the message was read from, both say what they said.
                QString old_thought;
                QString new_thought;
                const QString old_reading = reading_of(member.key, member.value, &old_thought);
                const QString new_reading = reading_of(member.key, new_value, &new_thought);
                QVERIFY2(new_reading == old_reading, (at + ": " + old_reading.toUtf8() + " became " + new_reading.toUtf8()).constData());
                if (new_thought != old_thought) {
                    // A tagged thought may move into the reasoning key.
                    const json::Value* reasoning = reasoning_value(new_item);
                    QVERIFY2(new_thought == QStringLiteral("<absent>") && reasoning != nullptr
                                 && optional_text(*reasoning) == old_thought,
                             (at + ": the thought " + old_thought.toUtf8() + " became " + new_thought.toUtf8()).constData());
                }
            } else if (member.key == "reasoning_content" || member.key == "reasoning") {
                // Changed only to take in a thought that had no other place.
                QVERIFY2(new_value == member.value
                             || (!member.value.truthy() && optional_text(new_value) == optional_text(object.thought_content)),
                         at);
            } else {
                QVERIFY2(new_value == member.value, at);
            }
        }
    }
}

void TestRoundTrip::compare_top_level(const json::Value& before, const json::Value& after)
{
    QCOMPARE(static_cast<int>(after.type()), static_cast<int>(before.type()));
    if (!before.is_object()) {
        if (!before.is_array()) {
            QVERIFY(after == before);
        }
        return;
    }
    if (is_standalone_message(before)) {
        QCOMPARE(keys_of(after), keys_of(before));
        return;
    }
    // Structural keys first in their old order, then the root properties in theirs.
    QStringList structural;
    QStringList root;
    for (const json::Member& member : before.as_object()) {
        (is_structural_key(member.key) ? structural : root) << QString::fromStdString(member.key);
    }
    // No member is added (a line without messages gains none) and none is lost (an
    // empty metadata value included).
    QCOMPARE(keys_of(after), structural + root);
    for (const json::Member& member : before.as_object()) {
        if (member.key == get_messages_key(before)) {
            continue;
        }
        QVERIFY2(*after.find(member.key) == member.value, member.key.c_str());
    }
}

QTEST_GUILESS_MAIN(TestRoundTrip)
#include "tst_roundtrip.moc"
