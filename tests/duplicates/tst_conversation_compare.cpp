// The comparison that confirms a duplicate found by hash across files (kestrune-dask):
// the same conversations as the duplicate check, never two different ones, whatever
// their hashes.

#include "duplicates/conversation_compare.h"
#include "json/json_reader.h"
#include "validation/conversation_hash.h"

#include <QtTest>

using namespace kestrune;

class TestConversationCompare : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void same_conversation_written_differently();
    void different_conversations();
    void lines_without_messages();
};

void TestConversationCompare::same_conversation_written_differently()
{
    const std::string a = R"({"id": 1, "messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}]})";
    const std::string b = R"({"messages":[{"content":"Hi","role":"user"},{"content":"Hello","role":"assistant"}],"id":2})";
    QVERIFY(lines_hold_same_conversation(a, b));
    QVERIFY(lines_hold_same_conversation(b, a));
    QVERIFY(!conversation_key_of_text(a).empty());
    QCOMPARE(conversation_key_of_text(a), conversation_key_of_text(b));
    QCOMPARE(conversation_hash(*json::try_parse(a)), conversation_hash(*json::try_parse(b)));
}

void TestConversationCompare::different_conversations()
{
    // Whatever a hash says of them (a collision is made by narrowing hashes in the
    // kestrune-dask test), these differ in a text, a role, or a message.
    const std::string a = R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}]})";
    for (const char* other :
         {R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello!"}]})",
          R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "user", "content": "Hello"}]})",
          R"({"messages": [{"role": "user", "content": "Hi"}]})",
          R"({"messages": [{"role": "user", "content": "Hi"}, {"role": "assistant", "content": "Hello"}, {"role": "user", "content": "?"}]})"}) {
        QVERIFY2(!lines_hold_same_conversation(a, other), other);
        QVERIFY2(!lines_hold_same_conversation(other, a), other);
    }
}

void TestConversationCompare::lines_without_messages()
{
    QVERIFY(!lines_hold_same_conversation(R"({"id": 1})", R"({"id": 1})"));
    QVERIFY(!lines_hold_same_conversation(R"({"messages": [)", R"({"messages": [)"));
    QVERIFY(conversation_key_of_text(R"({"id": 1})").empty());
}

QTEST_GUILESS_MAIN(TestConversationCompare)
#include "tst_conversation_compare.moc"
