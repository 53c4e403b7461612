// The metadata rows above the chat page: root properties and flattened metadata in
// line order, plain text everywhere, a "metadata" that is not an object shown whole as
// one row, and the panel hidden when there is nothing to show.

#include "json/json_writer.h"
#include "model/conversation_model_conversation.h"
#include "viewer/metadata_panel.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QtTest>

using namespace kestrune;

using Rows = QList<QPair<QString, QString>>;

class TestMetadataPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rows_data();
    void rows();
    void markup_is_shown_as_typed();
    void refill_replaces_rows();
};

void TestMetadataPanel::rows_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Rows>("expected");
    const QPair<QString, QString> root_title{"Root Properties", ""};
    const QPair<QString, QString> meta_title{"Metadata Dictionary", ""};
    QTest::newRow("nothing to show") << R"({"messages":[{"role":"user","content":"hi"}]})" << Rows{};
    QTest::newRow("empty metadata object") << R"({"metadata":{},"messages":[]})" << Rows{};
    QTest::newRow("null metadata") << R"({"metadata":null,"messages":[]})" << Rows{};
    QTest::newRow("root property and nested metadata")
        << R"({"source":"x","messages":[],"metadata":{"lang":"en","tags":["a","b"],"extra":{"k":1}}})"
        << Rows{root_title, {"source", "x"}, meta_title, {"lang", "en"}, {"tags", R"(["a", "b"])"}, {"extra.k", "1"}};
    QTest::newRow("empty object member gives no row")
        << R"({"messages":[],"metadata":{"a":{},"b":true,"c":null}})"
        << Rows{meta_title, {"b", "true"}, {"c", "null"}};
    QTest::newRow("nested root property, Gemini layout")
        << R"({"contents":[{"role":"user","parts":[{"text":"你好"}]}],"info":{"model":{"name":"g"}},"score":0.5})"
        << Rows{root_title, {"info.model.name", "g"}, {"score", "0.5"}};
    QTest::newRow("metadata text") << R"({"messages":[],"metadata":"from forum 🌍"})"
                                   << Rows{meta_title, {"metadata", "from forum 🌍"}};
    QTest::newRow("metadata zero") << R"({"messages":[],"metadata":0})" << Rows{meta_title, {"metadata", "0"}};
    QTest::newRow("metadata false") << R"({"messages":[],"metadata":false})" << Rows{meta_title, {"metadata", "false"}};
    QTest::newRow("metadata array") << R"({"conversations":[],"metadata":[1,"two",{"k":3}]})"
                                    << Rows{meta_title, {"metadata", R"([1, "two", {"k": 3}])"}};
    QTest::newRow("JSON inside a string stays text")
        // Escaped quotes are kept out of raw literals, which moc misreads.
        << "{\"messages\":[],\"metadata\":{\"args\":\"{\\\"city\\\": \\\"Oslo\\\"}\"}}"
        << Rows{meta_title, {"args", R"({"city": "Oslo"})"}};
}

void TestMetadataPanel::rows()
{
    QFETCH(QString, line);
    QFETCH(Rows, expected);
    const std::optional<Conversation> conversation = Conversation::from_json(line.toStdString(), 0);
    QVERIFY(conversation.has_value());
    MetadataPanel panel;
    panel.populate_metadata_panel(&*conversation);
    QCOMPARE(panel.shown_rows(), expected);
    QCOMPARE(!panel.isHidden(), !expected.isEmpty());
    // The record itself is left as it was read.
    const std::optional<Conversation> again = Conversation::from_json(line.toStdString(), 0);
    QCOMPARE(json::text_form(conversation->metadata), json::text_form(again->metadata));
}

void TestMetadataPanel::markup_is_shown_as_typed()
{
    const std::optional<Conversation> conversation =
        Conversation::from_json(R"({"messages":[],"metadata":{"a<b>":"<i>x</i> &amp;"}})", 0);
    MetadataPanel panel;
    panel.populate_metadata_panel(&*conversation);
    QCOMPARE(panel.shown_rows().value(1), (QPair<QString, QString>{"a<b>", "<i>x</i> &amp;"}));
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
}

void TestMetadataPanel::refill_replaces_rows()
{
    const std::optional<Conversation> first = Conversation::from_json(R"({"id":1,"messages":[],"metadata":{"a":1}})", 0);
    const std::optional<Conversation> second = Conversation::from_json(R"({"messages":[]})", 1);
    MetadataPanel panel;
    panel.populate_metadata_panel(&*first);
    QVERIFY(!panel.isHidden());
    panel.populate_metadata_panel(&*second);
    QVERIFY(panel.isHidden());
    QCOMPARE(panel.shown_rows(), Rows{});
    QCOMPARE(panel.findChildren<QLabel*>().size(), 1);  // the title only
    panel.populate_metadata_panel(nullptr);
    QVERIFY(panel.isHidden());
}

QTEST_MAIN(TestMetadataPanel)
#include "tst_metadata_panel.moc"
