/*
 * Pins down how JSON values behave when copied, edited and assigned. Copies of a container refer
 * to the same data until deep_copy separates them, and long strings are shared as well, though an
 * edit in one place must not show in another copy. Further tests cover the order and lookup of
 * object keys and which values count as true. Most values are built by parsing text and checked
 * through the writer, so failures in those parts show up here too.
 */
#include "json/json_reader.h"
#include "json/json_value.h"
#include "json/json_writer.h"

#include <QtTest>

using namespace kestrune;

class TestJsonValue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void containers_are_shared_between_copies();
    void deep_copy_is_independent();
    void object_keeps_insertion_order();
    void large_object_lookup_after_edits();
    void truthiness_data();
    void truthiness();
    void self_assignment_from_own_member();
    void long_strings_are_shared_and_never_change_data();
    void long_strings_are_shared_and_never_change();
};

void TestJsonValue::containers_are_shared_between_copies()
{
    json::Value line = json::parse("{\"messages\": [{\"role\": \"user\", \"content\": \"hi\"}]}").value;
    json::Value messages = *line.find("messages");
    json::Value first = messages.as_array()[0];
    // first is a copy two levels down, yet the edit has to appear in line, because the copies
    // refer to the same object.
    first.as_object().set("content", json::Value("edited"));
    QVERIFY(messages.same_container(*line.find("messages")));
    QCOMPARE(json::to_inline(line), std::string("{\"messages\": [{\"role\": \"user\", \"content\": \"edited\"}]}"));
}

void TestJsonValue::deep_copy_is_independent()
{
    json::Value a = json::parse("{\"x\": [1, {\"y\": 2}]}").value;
    json::Value b = a.deep_copy();
    QCOMPARE(a, b);
    QVERIFY(!a.same_container(b));
    // The edit goes through an object, an array and an inner object, so a copy that separated only
    // the outer level would fail.
    b.find("x")->as_array()[1].as_object().set("y", json::Value(3));
    QCOMPARE(json::to_inline(a), std::string("{\"x\": [1, {\"y\": 2}]}"));
    QCOMPARE(json::to_inline(b), std::string("{\"x\": [1, {\"y\": 3}]}"));
}

void TestJsonValue::object_keeps_insertion_order()
{
    json::Object o;
    o.set("b", 1);
    o.set("a", 2);
    o.set("b", 3);  // keeps its place
    // The subscript operator adds a key that is not there yet.
    o["c"] = json::Value("new");
    QVERIFY(o.remove("a"));
    QVERIFY(!o.remove("missing"));
    o.set("a", 4);  // goes to the end again
    QCOMPARE(json::to_inline(json::Value(std::move(o))), std::string("{\"b\": 3, \"c\": \"new\", \"a\": 4}"));
}

void TestJsonValue::large_object_lookup_after_edits()
{
    json::Object o;
    for (int i = 0; i < 200; ++i) {
        o.set("k" + std::to_string(i), i);
    }
    // Looking up a key before the removal matters: anything the object remembers for faster lookup
    // must still be right afterwards.
    QCOMPARE(o.find("k150")->as_integer(), std::int64_t(150));
    QVERIFY(o.remove("k10"));
    QCOMPARE(o.find("k150")->as_integer(), std::int64_t(150));
    // With k10 gone the later keys move down by one, so k11 is now at index 10. Added again, k10
    // goes behind the 199 others, to index 199.
    QCOMPARE(o.index_of("k11"), std::ptrdiff_t(10));
    o.set("k10", 10);
    QCOMPARE(o.index_of("k10"), std::ptrdiff_t(199));
    QVERIFY(!o.find("k10000"));
}

// The rules are those of Python: null, false, zero and anything empty are false. NaN is true, and
// so is [0], as only the length of an array counts.
void TestJsonValue::truthiness_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("truthy");
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("zero_float") << QByteArray("0.0") << false;
    QTest::newRow("empty_string") << QByteArray("\"\"") << false;
    QTest::newRow("empty_array") << QByteArray("[]") << false;
    QTest::newRow("empty_object") << QByteArray("{}") << false;
    QTest::newRow("space") << QByteArray("\" \"") << true;
    QTest::newRow("one") << QByteArray("1") << true;
    QTest::newRow("nan") << QByteArray("NaN") << true;
    QTest::newRow("big") << QByteArray("100000000000000000000") << true;
    QTest::newRow("array") << QByteArray("[0]") << true;
}

void TestJsonValue::truthiness()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, truthy);
    const json::ParseResult r = json::parse(text.toStdString());
    QVERIFY(r.ok());
    QCOMPARE(r.value.truthy(), truthy);
}

void TestJsonValue::self_assignment_from_own_member()
{
    // Assigning a container's own element to the container must not free it first.
    json::Value v = json::parse("[[1, 2], 3]").value;
    // A second handle on the inner array, taken before v gives up the outer one, so that the
    // result can be compared with it.
    json::Value inner = v.as_array()[0];
    v = v.as_array()[0];
    QVERIFY(v.same_container(inner));
    QCOMPARE(json::to_inline(v), std::string("[1, 2]"));
}

void TestJsonValue::long_strings_are_shared_and_never_change_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("short") << 5;
    QTest::newRow("just below sharing") << int(json::Value::kSharedStringSize) - 1;
    QTest::newRow("shared") << int(json::Value::kSharedStringSize);
    QTest::newRow("megabytes") << (3 << 20);
}

void TestJsonValue::long_strings_are_shared_and_never_change()
{
    QFETCH(int, size);
    // The text is size - 1 letters and one two-byte character, so size + 1 bytes: a size of 5
    // gives 6.
    const std::string text = std::string(static_cast<std::size_t>(size) - 1, 'x') + "\xC3\xA9";
    json::Value line = json::parse("{\"content\": " + json::to_inline(json::Value(text)) + "}").value;
    // This reference points into the object, so it is not used again once set has replaced the
    // member; the later checks rely on the copies.
    const json::Value& stored = *line.find("content");
    QCOMPARE(stored.as_string(), text);

    // Copies, deep copies included, read the same text; a long one is not copied.
    const json::Value copy = stored;
    const json::Value deep = line.deep_copy();
    QCOMPARE(copy.as_string(), text);
    QCOMPARE(deep, line);
    // Derived from the real byte length. From the threshold on, copies must point at the same
    // characters; below it, each has its own.
    const bool shared = text.size() >= json::Value::kSharedStringSize;
    QCOMPARE(copy.as_string().data() == stored.as_string().data(), shared);
    QCOMPARE(deep.find("content")->as_string().data() == stored.as_string().data(), shared);

    // Replacing the value in one place leaves every copy as it was.
    line.as_object().set("content", json::Value(text + "!"));
    QCOMPARE(copy.as_string(), text);
    QCOMPARE(deep.find("content")->as_string(), text);
    QVERIFY(*line.find("content") != copy);

    // Moves and assignments from a value's own container keep the text.
    json::Value moved = std::move(*line.as_object().find("content"));
    QCOMPARE(moved.as_string(), text + "!");
    json::Value holder(json::Array{copy});
    // Assigns a container's own element to it: the text has to outlive the array that held it.
    holder = holder.as_array()[0];
    QCOMPARE(holder, copy);
    QVERIFY(holder.truthy());
    // A value built afresh from a plain string must be written exactly like the one that went
    // through all the copies.
    QCOMPARE(json::to_inline(holder), json::to_inline(json::Value(std::string(text))));
}

QTEST_GUILESS_MAIN(TestJsonValue)
#include "tst_value.moc"
