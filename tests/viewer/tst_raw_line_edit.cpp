// The raw line editor: a long line held as pieces reads back as exactly the line; where
// the cuts go; positions between document and line; copy, typing, Backspace and Delete
// at a cut; newlines the user types or pastes stay newlines of the text; undo.

#include "viewer/line_pieces.h"
#include "viewer/raw_line_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextLayout>

using namespace kestrune;

namespace {

// The pieces of the editor's document, as they are held.
QStringList pieces_of(const RawLineEdit& editor)
{
    QStringList pieces;
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
        if (RawLineEdit::begins_at_cut(block) || pieces.isEmpty()) {
            pieces.append(block.text());
        } else {
            pieces.last() += QLatin1Char('\n') + block.text();
        }
    }
    return pieces;
}

// The document's text with its characters as they are, a '\n' between paragraphs.
QString document_text(const RawLineEdit& editor)
{
    QStringList blocks;
    for (QTextBlock block = editor.document()->begin(); block.isValid(); block = block.next()) {
        blocks.append(block.text());
    }
    return blocks.join(QLatin1Char('\n'));
}

// The positions where `line`, laid out as one paragraph the way `editor` lays out its
// paragraphs, begins a new line.
QList<int> wrap_starts(const RawLineEdit& editor, const QString& line)
{
    QTextLayout layout(line, editor.document()->defaultFont());
    layout.setTextOption(editor.document()->defaultTextOption());
    QList<int> starts;
    layout.beginLayout();
    for (QTextLine text_line = layout.createLine(); text_line.isValid(); text_line = layout.createLine()) {
        text_line.setLeadingIncluded(true);
        text_line.setLineWidth(editor.viewport()->width() - 2 * editor.document()->documentMargin());
        starts.append(text_line.textStart());
    }
    layout.endLayout();
    return starts;
}

// A line of JSON with emoji, CJK and no-break spaces, about `size` UTF-16 units long.
QString sample_line(int size)
{
    QString line = QStringLiteral(R"({"messages":[)");
    for (int i = 0; line.size() < size; ++i) {
        line += (i == 0 ? QString() : QStringLiteral(","))
                + QStringLiteral("{\"role\":\"user\",\"content\":\"Turn %1 😀 你好世界 a b%2c \\\"q\\\"\"}")
                      .arg(i)
                      .arg(QChar(0x00a0));
    }
    return line + QStringLiteral("]}");
}

}  // namespace

class TestRawLineEdit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cuts_data();
    void cuts();
    void line_reads_back_as_it_was_data();
    void line_reads_back_as_it_was();
    void positions_convert_both_ways();
    void copy_of_a_selection_across_a_cut();
    void typing_at_a_cut_data();
    void typing_at_a_cut();
    void deleting_at_a_cut_data();
    void deleting_at_a_cut();
    void a_typed_newline_is_text();
    void a_pasted_newline_is_text();
    void undo_brings_the_line_back();
    void cuts_fall_where_the_line_wraps();
};

void TestRawLineEdit::cuts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("piece");
    QTest::newRow("json line") << sample_line(20000) << 4096;
    QTest::newRow("small pieces") << sample_line(2000) << 16;
    QTest::newRow("no spaces or commas") << QString(9000, QLatin1Char('x')) << 4096;
    QTest::newRow("only emoji") << QStringLiteral("😀").repeated(3000) << 101;
    QTest::newRow("CJK run") << QString(5000, QChar(0x4f60)) << 512;
    QTest::newRow("combining marks") << QStringLiteral("e\u0301").repeated(3000) << 255;
    QTest::newRow("emoji sequences") << QStringLiteral("👩‍👩‍👧 ").repeated(800) << 100;
    QTest::newRow("shorter than a piece") << QStringLiteral("{\"a\":1}") << 4096;
    QTest::newRow("empty") << QString() << 4096;
}

void TestRawLineEdit::cuts()
{
    QFETCH(QString, line);
    QFETCH(int, piece);
    const std::vector<qsizetype> cuts = line_piece_cuts(line, piece);
    qsizetype start = 0;
    for (const qsizetype cut : cuts) {
        QVERIFY(cut > start);
        QVERIFY2(cut - start <= piece, qPrintable(QStringLiteral("piece of %1").arg(cut - start)));
        QVERIFY(cut - start >= piece / 2);
        // A character (and with it a surrogate pair) is never split.
        QVERIFY(!line.at(cut).isLowSurrogate());
        QVERIFY(!line.at(cut).isMark());
        QVERIFY(line.at(cut) != QChar(0x200d) && line.at(cut - 1) != QChar(0x200d));
        start = cut;
    }
    QVERIFY(line.size() - start <= piece);
    QCOMPARE(cuts.empty(), line.size() <= piece);
}

void TestRawLineEdit::line_reads_back_as_it_was_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("piece");
    QTest::newRow("json line") << sample_line(30000) << int(RAW_PIECE_LENGTH);
    QTest::newRow("small pieces") << sample_line(3000) << 8;
    // Characters that a plain text read of the document turns into others.
    QTest::newRow("no-break and line separator") << QStringLiteral("a\u00a0b\u2028c \u00a0 d").repeated(50) << 8;
    QTest::newRow("a newline in the line") << QStringLiteral("{\"a\":\n1} ").repeated(40) << 16;
    QTest::newRow("empty") << QString() << 8;
}

void TestRawLineEdit::line_reads_back_as_it_was()
{
    QFETCH(QString, line);
    QFETCH(int, piece);
    RawLineEdit editor;
    editor.set_piece_length(piece);
    editor.set_line_text(line);
    QCOMPARE(editor.line_text(), line);
    QCOMPARE(editor.line_text(0, editor.document()->characterCount() - 1), line);
    if (line.size() > piece) {
        QVERIFY(pieces_of(editor).size() > 1);
    }
    QVERIFY(!editor.document()->isUndoAvailable());
}

void TestRawLineEdit::positions_convert_both_ways()
{
    RawLineEdit editor;
    editor.set_piece_length(8);
    const QString line = sample_line(400);
    editor.set_line_text(line);
    const QString document = document_text(editor);
    const LinePositions positions = editor.positions();
    QVERIFY(document.size() > line.size());
    for (int at = 0; at < line.size(); ++at) {
        const int in_document = positions.document_position(at);
        QCOMPARE(document.at(in_document), line.at(at));
        QCOMPARE(positions.line_position(in_document), at);
        // Before a cut, the same line position is the end of the piece before it.
        const int before = positions.document_position(at, true);
        QCOMPARE(positions.line_position(before), at);
        QVERIFY(before == in_document || (before == in_document - 1 && document.at(before) == QLatin1Char('\n')));
    }
    QCOMPARE(positions.document_position(int(line.size())), int(document.size()));
}

void TestRawLineEdit::copy_of_a_selection_across_a_cut()
{
    RawLineEdit editor;
    editor.set_piece_length(8);
    const QString line = sample_line(300);
    editor.set_line_text(line);
    const LinePositions positions = editor.positions();
    for (const auto& [from, to] : {std::pair{3, 60}, std::pair{0, int(line.size())}, std::pair{17, 18}}) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(positions.document_position(from));
        cursor.setPosition(positions.document_position(to, true), QTextCursor::KeepAnchor);
        editor.setTextCursor(cursor);
        editor.copy();
        QCOMPARE(QApplication::clipboard()->text(), line.mid(from, to - from));
    }
    // Cut takes the same text out of the line.
    QTextCursor cursor(editor.document());
    cursor.setPosition(positions.document_position(5));
    cursor.setPosition(positions.document_position(40, true), QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    editor.cut();
    QCOMPARE(QApplication::clipboard()->text(), line.mid(5, 35));
    QCOMPARE(editor.line_text(), line.left(5) + line.mid(40));
}

void TestRawLineEdit::typing_at_a_cut_data()
{
    QTest::addColumn<bool>("before_cut");
    QTest::newRow("end of the piece before") << true;
    QTest::newRow("start of the piece after") << false;
}

void TestRawLineEdit::typing_at_a_cut()
{
    QFETCH(bool, before_cut);
    RawLineEdit editor;
    editor.set_piece_length(8);
    const QString line = QStringLiteral("alpha beta gamma delta epsilon");
    editor.set_line_text(line);
    QVERIFY(!editor.positions().cuts().empty());
    const int cut = editor.positions().cuts().front();
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(editor.positions().document_position(cut, before_cut));
    editor.setTextCursor(cursor);
    QTest::keyClicks(&editor, QStringLiteral("Xy"));
    QCOMPARE(editor.line_text(), line.left(cut) + QStringLiteral("Xy") + line.mid(cut));
    QCOMPARE(editor.positions().line_position(editor.textCursor().position()), cut + 2);
}

void TestRawLineEdit::deleting_at_a_cut_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("before_cut");
    QTest::addColumn<int>("removed");
    // Backspace removes the character before the cut, Delete the one after, from either
    // side of it: the cut itself is not text.
    QTest::newRow("backspace after the cut") << int(Qt::Key_Backspace) << false << -1;
    QTest::newRow("backspace before the cut") << int(Qt::Key_Backspace) << true << -1;
    QTest::newRow("delete before the cut") << int(Qt::Key_Delete) << true << 0;
    QTest::newRow("delete after the cut") << int(Qt::Key_Delete) << false << 0;
}

void TestRawLineEdit::deleting_at_a_cut()
{
    QFETCH(int, key);
    QFETCH(bool, before_cut);
    QFETCH(int, removed);
    RawLineEdit editor;
    editor.set_piece_length(8);
    // Emoji on both sides of the first cut: each goes as a whole (two UTF-16 units).
    const QString line = QStringLiteral("ab") + QStringLiteral("😀").repeated(10);
    editor.set_line_text(line);
    const int cut = int(editor.positions().cuts().front());
    QCOMPARE(line.mid(cut - 2, 4), QStringLiteral("😀😀"));
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(editor.positions().document_position(cut, before_cut));
    editor.setTextCursor(cursor);
    QString expected = line;
    for (int press = 1; press <= 2; ++press) {
        QTest::keyClick(&editor, Qt::Key(key));
        expected.remove(removed < 0 ? cut - 2 * press : cut, 2);
        QCOMPARE(editor.line_text(), expected);
    }
}

void TestRawLineEdit::a_typed_newline_is_text()
{
    RawLineEdit editor;
    editor.set_piece_length(8);
    const QString line = QStringLiteral("alpha beta gamma delta epsilon");
    editor.set_line_text(line);
    const int cut = int(editor.positions().cuts().front());
    // At the start of a piece (where Qt would copy the piece's cut mark to the new
    // paragraph), in the middle of one, and with Shift.
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(editor.positions().document_position(cut));
    editor.setTextCursor(cursor);
    QTest::keyClick(&editor, Qt::Key_Return);
    QString expected = line.left(cut) + QLatin1Char('\n') + line.mid(cut);
    QCOMPARE(editor.line_text(), expected);
    QTest::keyClick(&editor, Qt::Key_Right);
    QTest::keyClick(&editor, Qt::Key_Enter, Qt::ShiftModifier);
    expected.insert(cut + 2, QLatin1Char('\n'));
    QCOMPARE(editor.line_text(), expected);
    // Backspace takes a newline back out like any character.
    QTest::keyClick(&editor, Qt::Key_Backspace);
    expected.remove(cut + 2, 1);
    QCOMPARE(editor.line_text(), expected);
}

void TestRawLineEdit::a_pasted_newline_is_text()
{
    RawLineEdit editor;
    editor.set_piece_length(8);
    const QString line = QStringLiteral("alpha beta gamma delta epsilon");
    editor.set_line_text(line);
    const int cut = int(editor.positions().cuts().front());
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(editor.positions().document_position(cut));
    editor.setTextCursor(cursor);
    QApplication::clipboard()->setText(QStringLiteral("one\ntwo\r\nthree\n"));
    editor.paste();
    QCOMPARE(editor.line_text(), line.left(cut) + QStringLiteral("one\ntwo\nthree\n") + line.mid(cut));
}

void TestRawLineEdit::undo_brings_the_line_back()
{
    RawLineEdit editor;
    editor.set_piece_length(8);
    const QString line = sample_line(200);
    editor.set_line_text(line);
    const int cut = editor.positions().cuts().at(3);
    const int pieces = int(pieces_of(editor).size());
    // A selection across two cuts replaced by a newline, then undone and redone.
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(editor.positions().document_position(cut - 3));
    cursor.setPosition(editor.positions().document_position(cut + 12), QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    QTest::keyClick(&editor, Qt::Key_Return);
    const QString edited = line.left(cut - 3) + QLatin1Char('\n') + line.mid(cut + 12);
    QCOMPARE(editor.line_text(), edited);
    editor.undo();
    QCOMPARE(editor.line_text(), line);
    QCOMPARE(pieces_of(editor).size(), pieces);
    editor.redo();
    QCOMPARE(editor.line_text(), edited);
    editor.undo();
    QCOMPARE(editor.line_text(), line);
}

void TestRawLineEdit::cuts_fall_where_the_line_wraps()
{
    // Each piece begins on a line of its own: that looks the same as the whole line only
    // where the whole line, wrapped, begins a new line too.
    RawLineEdit editor;
    editor.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor.resize(420, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.set_piece_length(600);
    const QString line = sample_line(12000);
    editor.set_line_text(line);
    const auto all_at_wraps = [&editor, &line] {
        const QList<int> starts = wrap_starts(editor, line);
        const LinePositions positions = editor.positions();
        for (const int cut : positions.cuts()) {
            if (!starts.contains(cut)) {
                return false;
            }
        }
        return true;
    };
    QVERIFY(editor.positions().cuts().size() > 10);
    QVERIFY(all_at_wraps());

    // A resize moves them to the new width's wraps, keeping the text, the cursor's place
    // in the line and the document free of undo steps.
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(editor.positions().document_position(5000));
    editor.setTextCursor(cursor);
    const std::vector<int> before = editor.positions().cuts();
    editor.resize(300, 300);
    QTRY_VERIFY(editor.positions().cuts() != before);
    QVERIFY(all_at_wraps());
    QCOMPARE(editor.line_text(), line);
    QCOMPARE(editor.positions().line_position(editor.textCursor().position()), 5000);
    QVERIFY(!editor.document()->isUndoAvailable());

    // Once the text is edited the cuts stay: moving them is no undo step.
    QTest::keyClicks(&editor, QStringLiteral("x"));
    const std::vector<int> edited = editor.positions().cuts();
    editor.resize(500, 300);
    QTest::qWait(400);
    QCOMPARE(editor.positions().cuts(), edited);
    QCOMPARE(editor.line_text(), line.left(5000) + QLatin1Char('x') + line.mid(5000));
}

QTEST_MAIN(TestRawLineEdit)
#include "tst_raw_line_edit.moc"
