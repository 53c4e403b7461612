// The metadata rows above the chat page: root properties and flattened metadata in
// line order, plain text everywhere, a "metadata" that is not an object shown whole as
// one row, the panel hidden when there is nothing to show, and long values folded to
// three lines until unfolded.

#include "json/json_writer.h"
#include "model/conversation_model_conversation.h"
#include "viewer/metadata_panel.h"
#include "viewer/metadata_value.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace kestrune;

using Rows = QList<QPair<QString, QString>>;

namespace {

// A "tools" list as tool-use datasets carry it: about 10 KB of JSON.
QByteArray tools_list()
{
    // Elements are joined with a comma before every one but the first, so the array stays valid
    // JSON. The descriptions carry `<b>` and `&` so that unfold_and_fold_again can look for the
    // markup in the unfolded label.
    QByteArray tools = "[";
    for (int i = 0; i < 40; ++i) {
        tools += QByteArray(i == 0 ? "" : ",") + "{\"type\":\"function\",\"function\":{\"name\":\"tool_" +
                 QByteArray::number(i) +
                 "\",\"description\":\"Looks things up <b>fast</b> & returns them as a list of records.\","
                 "\"parameters\":{\"type\":\"object\",\"properties\":{\"query\":{\"type\":\"string\"},"
                 "\"limit\":{\"type\":\"integer\"}},\"required\":[\"query\"]}}}";
    }
    return tools + "]";
}

// A panel of the width of a narrow window, on screen, holding `line`'s rows.
std::unique_ptr<MetadataPanel> shown_panel(const QByteArray& line, std::optional<Conversation>& conversation)
{
    // The record goes into the caller's optional so that the pointer handed to the panel stays
    // valid after the return; both callers declare the optional before the panel, so it also
    // outlives the panel. `line` has to parse, since the optional is dereferenced below.
    conversation = Conversation::from_json(line.toStdString(), 0);
    auto panel = std::make_unique<MetadataPanel>();
    // 600 pixels is also the bound that long_values_fold_to_three_lines sets on the panel's
    // minimum width, so the two numbers change together.
    panel->resize(600, 500);
    panel->populate_metadata_panel(&*conversation);
    panel->show();
    return panel;
}

}  // namespace

// Qt Test runs the private slots as test functions; one with a `_data` partner runs once per row
// of that table. The tests share no fixture: they build their own panel and conversation, so their
// order does not matter.
class TestMetadataPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rows_data();
    void rows();
    void markup_is_shown_as_typed();
    void refill_replaces_rows();
    void long_values_fold_to_three_lines_data();
    void long_values_fold_to_three_lines();
    void unfold_and_fold_again();
};

void TestMetadataPanel::rows_data()
{
    // QFETCH finds a column by this name and needs the same type, so a rename or type change here
    // has to be made in rows() too.
    QTest::addColumn<QString>("line");
    QTest::addColumn<Rows>("expected");
    // A section title is reported by shown_rows() as a pair with an empty second half, and is
    // expected only when its section has at least one row.
    const QPair<QString, QString> root_title{"Root Properties", ""};
    const QPair<QString, QString> meta_title{"Metadata Dictionary", ""};
    QTest::newRow("nothing to show") << R"({"messages":[{"role":"user","content":"hi"}]})" << Rows{};
    QTest::newRow("empty metadata object") << R"({"metadata":{},"messages":[]})" << Rows{};
    QTest::newRow("null metadata") << R"({"metadata":null,"messages":[]})" << Rows{};
    // Nested objects become dotted keys, so `{"extra":{"k":1}}` gives the row `extra.k` = `1`,
    // while an array stays one row, written with a space after the comma.
    QTest::newRow("root property and nested metadata")
        << R"({"source":"x","messages":[],"metadata":{"lang":"en","tags":["a","b"],"extra":{"k":1}}})"
        << Rows{root_title, {"source", "x"}, meta_title, {"lang", "en"}, {"tags", R"(["a", "b"])"}, {"extra.k", "1"}};
    // Inside the object a null member does give a row, unlike a `metadata` that is itself null.
    QTest::newRow("empty object member gives no row")
        << R"({"messages":[],"metadata":{"a":{},"b":true,"c":null}})"
        << Rows{meta_title, {"b", "true"}, {"c", "null"}};
    QTest::newRow("nested root property, Gemini layout")
        << R"({"contents":[{"role":"user","parts":[{"text":"你好"}]}],"info":{"model":{"name":"g"}},"score":0.5})"
        << Rows{root_title, {"info.model.name", "g"}, {"score", "0.5"}};
    QTest::newRow("metadata text") << R"({"messages":[],"metadata":"from forum 🌍"})"
                                   << Rows{meta_title, {"metadata", "from forum 🌍"}};
    // Zero and false must not be taken for a missing value: among the values that are not objects,
    // only null leaves the section out.
    QTest::newRow("metadata zero") << R"({"messages":[],"metadata":0})" << Rows{meta_title, {"metadata", "0"}};
    QTest::newRow("metadata false") << R"({"messages":[],"metadata":false})" << Rows{meta_title, {"metadata", "false"}};
    // An object inside an array is not flattened: there is no `metadata.k` row, just the array's
    // text under the key `metadata`.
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
    // A widget that was never shown counts as hidden, and this test does not call show(), so a
    // filled panel passes only if the panel's own code made it visible.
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
    // Row 0 is the section title, so the first property is at index 1. value() returns an empty
    // pair when the index is out of range, which makes a missing row fail the comparison instead
    // of asserting.
    QCOMPARE(panel.shown_rows().value(1), (QPair<QString, QString>{"a<b>", "<i>x</i> &amp;"}));
    // The check covers titles and keys as well as values. QLabel defaults to Qt::AutoText, which
    // would render text that looks like markup, so a label added without an explicit format fails
    // here.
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
    // findChildren() sees widgets until they are destroyed or reparented, and no events run
    // between the refill and this line, so old labels merely queued with deleteLater() would still
    // be counted.
    QCOMPARE(panel.findChildren<QLabel*>().size(), 1);  // the title only
    panel.populate_metadata_panel(nullptr);
    QVERIFY(panel.isHidden());
}

void TestMetadataPanel::long_values_fold_to_three_lines_data()
{
    // The column holds JSON source, quotes included, because the test splices it unchanged into a
    // line; `\n` in the raw literals is a JSON escape that the parser turns into a newline.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("folded");
    QTest::newRow("short text") << QByteArray(R"("en")") << false;
    // Exactly three lines is the limit case: it fits and must not be folded.
    QTest::newRow("three short lines") << QByteArray(R"("one\ntwo\nthree")") << false;
    QTest::newRow("three lines ended by CR LF") << QByteArray(R"("one\r\ntwo\r\nthree")") << false;
    QTest::newRow("ten short lines") << QByteArray(R"("1\n2\n3\n4\n5\n6\n7\n8\n9\n10")") << true;
    QTest::newRow("tools list of 10 KB") << tools_list() << true;
    // With no space to break at, this value can only be folded by cutting inside the word.
    QTest::newRow("one unbroken word of 10 KB") << "\"" + QByteArray(10000, 'A') + "\"" << true;
    QTest::newRow("markup, long") << "\"" + QByteArray("<b>bold</b> <script>x()</script> &amp; ").repeated(200) + "\""
                                  << true;
}

void TestMetadataPanel::long_values_fold_to_three_lines()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, folded);
    std::optional<Conversation> conversation;
    const auto panel = shown_panel(R"({"messages":[],"tools":)" + value + "}", conversation);
    // The expected text comes from the parsed record, so its escapes are already decoded and a
    // string has no surrounding quotes.
    const QString whole = QString::fromStdString(json::text_form(*conversation->root_metadata.find("tools")));
    // values() leaves the titles out, so `tools` is at index 0 here but at index 1 in
    // shown_rows().
    MetadataValue* shown = panel->values().value(0);
    QVERIFY(shown != nullptr);
    // Widths settle only once the event loop has laid out the window, and the fold is measured
    // against them, so the checks below must wait for both conditions.
    QTRY_VERIFY(shown->width() > 300);
    QTRY_VERIFY(shown->label->width() == shown->width());

    QCOMPARE(shown->is_cut(), folded);
    QCOMPARE(shown->toggle_btn->isVisible(), folded);
    QCOMPARE(shown->label->textFormat(), Qt::PlainText);
    const QStringList lines = shown->label->text().split(QLatin1Char('\n'));
    // The label's text holds its own line breaks, so splitting at newlines gives the lines as
    // displayed, and the width check below can measure them one at a time.
    QVERIFY(lines.size() <= MetadataValue::FOLDED_LINES);
    const QFontMetrics metrics(shown->label->font());
    for (const QString& line : lines) {
        // Nothing of a line is clipped at the right edge.
        QVERIFY2(metrics.horizontalAdvance(line) <= shown->label->width(), qPrintable(line.left(80)));
    }
    if (folded) {
        QCOMPARE(lines.size(), MetadataValue::FOLDED_LINES);
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        QVERIFY(whole.startsWith(lines.first()));
        QCOMPARE(shown->toggle_btn->text(), QStringLiteral("Show more ▾"));
        // The 4 pixels are slack over three bare text lines.
        QVERIFY(shown->label->height() <= MetadataValue::FOLDED_LINES * metrics.lineSpacing() + 4);
    } else {
        // The label shows CR LF as a plain newline, so `one\r\ntwo` appears as `one\ntwo`, while
        // shown_rows() below must still return the original characters.
        QCOMPARE(lines.join(QLatin1Char('\n')), QString(whole).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }
    // The row still holds the whole value, and no value widens the panel.
    QCOMPARE(panel->shown_rows().value(1), (QPair<QString, QString>{"tools", whole}));
    // Without folding and wrapping, the unbroken word of 10000 letters would force the panel far
    // wider than the window.
    QVERIFY(panel->minimumSizeHint().width() < 600);
}

void TestMetadataPanel::unfold_and_fold_again()
{
    std::optional<Conversation> conversation;
    const auto panel = shown_panel(R"({"messages":[],"tools":)" + tools_list() + R"(,"metadata":{"lang":"en"}})",
                                   conversation);
    // Root properties come before metadata, so `tools` is value 0 and `lang` is value 1.
    MetadataValue* tools = panel->values().value(0);
    MetadataValue* lang = panel->values().value(1);
    QVERIFY(tools != nullptr && lang != nullptr);
    QTRY_VERIFY(tools->width() > 300);
    QVERIFY(tools->is_cut());
    QVERIFY(!lang->toggle_btn->isVisible());
    const QString folded_text = tools->label->text();
    const int folded_height = tools->height();
    // The spy is attached before the first click, so its count goes up by one per toggle: 1 after
    // unfolding, 2 after folding.
    QSignalSpy resized(panel.get(), &MetadataPanel::rows_resized);

    tools->toggle_btn->click();
    QVERIFY(tools->is_expanded());
    QCOMPARE(resized.size(), 1);
    QCOMPARE(tools->toggle_btn->text(), QStringLiteral("Show less ▴"));
    QCOMPARE(tools->label->text(), tools->text());
    QVERIFY(tools->label->text().contains(QStringLiteral("<b>fast</b> &")));
    QCOMPARE(tools->label->textFormat(), Qt::PlainText);
    // The new height arrives with a later layout pass, hence the retry. About 10 KB of text wraps
    // to dozens of lines at this width, so three times the folded height is a low bar.
    QTRY_VERIFY(tools->height() > 3 * folded_height);
    // Unfolded, the whole text has room: none of it is clipped at the bottom.
    QVERIFY(tools->label->hasHeightForWidth());
    QTRY_VERIFY(tools->label->height() >= tools->label->heightForWidth(tools->label->width()));

    tools->toggle_btn->click();
    QVERIFY(!tools->is_expanded());
    QCOMPARE(resized.size(), 2);
    QCOMPARE(tools->toggle_btn->text(), QStringLiteral("Show more ▾"));
    // Once the rows are laid out again at their old width (an unfolded value may have
    // brought a scroll bar), the value is as it was before.
    QTRY_COMPARE(tools->label->text(), folded_text);
    QTRY_COMPARE(tools->height(), folded_height);
    // Another conversation starts folded again.
    tools->toggle_btn->click();
    panel->populate_metadata_panel(&*conversation);
    // The value is fetched again because the refill replaces the rows, so `tools` must not be used
    // after it. The click above left it unfolded, so a state carried over would show.
    QVERIFY(!panel->values().value(0)->is_expanded());
}

// The macro supplies main() with a QApplication, which the widgets need. The moc output is
// included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(TestMetadataPanel)
#include "tst_metadata_panel.moc"
