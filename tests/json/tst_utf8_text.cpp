// Text helpers of the UTF-8 layer whose answers steer the string validator.

#include "json/utf8.h"

#include <QtTest>

#include <string>

using namespace kestrune;

class TestUtf8Text : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void looks_like_json_data();
    void looks_like_json();
};

// Only the first character that is not a space decides, and it must be an opening brace or
// bracket. Nothing is parsed, so a lone "{" is enough.
void TestUtf8Text::looks_like_json_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("object") << QByteArray("{\"a\": 1}") << true;
    QTest::newRow("array") << QByteArray("[1]") << true;
    QTest::newRow("lone brace") << QByteArray("{") << true;
    QTest::newRow("plain text") << QByteArray("hello {") << false;
    QTest::newRow("closing brace") << QByteArray("}") << false;
    QTest::newRow("ascii spaces") << QByteArray(" \t\r\n\v\f[") << true;
    // The separators 0x1c to 0x1f count as spaces; other control characters, such as 0x01, do not.
    QTest::newRow("separator controls") << QByteArray("\x1c\x1d\x1e\x1f{") << true;
    QTest::newRow("other control") << QByteArray("\x01{") << false;
    // The explicit length is needed because the constructor would otherwise stop at the NUL and
    // yield an empty array.
    QTest::newRow("nul") << QByteArray("\0{", 2) << false;
    QTest::newRow("only spaces") << QByteArray("   ") << false;
    // Spaces beyond ASCII are skipped too, so the text has to be decoded by character and not by
    // byte.
    QTest::newRow("no-break space") << QByteArray("\xc2\xa0{") << true;
    QTest::newRow("next line") << QByteArray("\xc2\x85[") << true;
    QTest::newRow("ideographic space") << QByteArray("\xe3\x80\x80{") << true;
    QTest::newRow("en quad") << QByteArray("\xe2\x80\x80[") << true;
    // U+200B is not white space in Unicode despite its name, unlike U+2000 in the row above.
    QTest::newRow("zero width space") << QByteArray("\xe2\x80\x8b{") << false;
    QTest::newRow("letter before") << QByteArray("\xc3\xa9{") << false;
    QTest::newRow("invalid byte") << QByteArray("\xff{") << false;
}

void TestUtf8Text::looks_like_json()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, expected);
    QCOMPARE(utf8::looks_like_json(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))),
             expected);
}

QTEST_GUILESS_MAIN(TestUtf8Text)
#include "tst_utf8_text.moc"
