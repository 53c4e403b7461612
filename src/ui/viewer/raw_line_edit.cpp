/*
 * Holds one long line as several paragraphs, yet reads, copies, deletes and steps through it as
 * one text. The mark on the paragraph after a break tells a cut from a newline, so code that adds
 * paragraphs must set or leave out that mark deliberately. set_line_text places the first cuts,
 * and a resize or font change starts a timer that ends in _align_cuts, which moves them while
 * there is nothing to undo or redo. LinePositions is a snapshot of the cuts and has to be taken
 * again after an edit.
 */
#include "viewer/raw_line_edit.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace kestrune {

// Each cut takes up one document position that the line does not have, so the count so far is
// subtracted. With "abcdef" cut after "abc", the second paragraph starts at document position 4
// and its cut lies at line position 3.
LinePositions::LinePositions(const QTextDocument* document)
{
    int cuts = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (RawLineEdit::begins_at_cut(block)) {
            ++cuts;
            _cut_starts.push_back(block.position());
            _cut_lines.push_back(block.position() - cuts);
        }
    }
    // characterCount() includes the final paragraph separator, so the last position a cursor can
    // take is one less.
    _document_end = document->characterCount() - 1;
}

// With a single cut at line position 3, position 3 gives 4, the start of the next piece, or 3 with
// `before_cut`. Positions outside the document are clamped to its ends.
int LinePositions::document_position(int line_position, bool before_cut) const
{
    // The cuts at or before the position move it on by one each; one exactly at the
    // position only when the position is taken after it.
    const auto end = before_cut ? std::lower_bound(_cut_lines.begin(), _cut_lines.end(), line_position)
                                : std::upper_bound(_cut_lines.begin(), _cut_lines.end(), line_position);
    const int position = line_position + static_cast<int>(end - _cut_lines.begin());
    return std::clamp(position, 0, _document_end);
}

// Both sides of a cut give the same result: with a paragraph starting at 4 after a cut, document
// positions 3 and 4 are both line position 3. keyPressEvent relies on this to notice a step that
// only crossed a cut.
int LinePositions::line_position(int document_position) const
{
    const auto end = std::upper_bound(_cut_starts.begin(), _cut_starts.end(), document_position);
    return document_position - static_cast<int>(end - _cut_starts.begin());
}

namespace {

// A resize is followed by others while a window is dragged: the cuts move once it rests.
constexpr int ALIGN_DELAY_MS = 150;

}  // namespace

RawLineEdit::RawLineEdit(QWidget* parent) : QPlainTextEdit(parent), _piece_length(RAW_PIECE_LENGTH)
{
    _align_timer = new QTimer(this);
    _align_timer->setSingleShot(true);
    _align_timer->setInterval(ALIGN_DELAY_MS);
    connect(_align_timer, &QTimer::timeout, this, &RawLineEdit::_align_cuts);
}

bool RawLineEdit::begins_at_cut(const QTextBlock& block)
{
    // The first paragraph has no separator before it, so a mark on it does not count as a cut.
    return block.isValid() && block.position() > 0 && block.blockFormat().boolProperty(CUT_PROPERTY);
}

qreal RawLineEdit::_wrap_width() const
{
    if (lineWrapMode() != QPlainTextEdit::WidgetWidth || viewport()->width() <= 0) {
        return 0;
    }
    // As QPlainTextEdit lays its paragraphs out: the viewport's width less the margins.
    return viewport()->width() - 2 * document()->documentMargin();
}

// Measured with the document's own font and text option, so that the cuts match the wrapping on
// screen.
std::vector<qsizetype> RawLineEdit::_cuts_for(const QString& line) const
{
    return wrapped_line_cuts(line, document()->defaultFont(), document()->defaultTextOption(), _wrap_width(),
                             _piece_length);
}

void RawLineEdit::set_line_text(const QString& line)
{
    _cut_width = _wrap_width();
    const std::vector<qsizetype> cuts = _cuts_for(line);
    QTextDocument* doc = document();
    // The pieces are put in place without an undo step each: the fill is one change.
    doc->setUndoRedoEnabled(false);
    setPlainText(line.first(cuts.empty() ? line.size() : cuts.front()));
    if (!cuts.empty()) {
        QTextBlockFormat cut_format;
        cut_format.setProperty(CUT_PROPERTY, true);
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            // A piece runs to the next cut, the last one to the end of the line: cuts 4 and 8 in a
            // line of 10 give 0-4, 4-8 and 8-10.
            const qsizetype end = i + 1 < cuts.size() ? cuts[i + 1] : line.size();
            cursor.insertBlock(cut_format);
            insert_text(cursor, line.sliced(cuts[i], end - cuts[i]));
        }
        cursor.endEditBlock();
    }
    // The history starts empty here, which is what lets _align_cuts move the cuts until the first
    // edit.
    doc->setUndoRedoEnabled(true);
}

QString RawLineEdit::line_text() const
{
    // The document's characters as they are, a paragraph separator between paragraphs:
    // those at cuts go, the others are newlines.
    QString text = document()->toRawText();
    // Compacts in place: each character read writes at most one, so `out` never passes `in`.
    // `block` advances with each separator and is the paragraph that follows it.
    QChar* out = text.data();
    const QChar* in = out;
    const QChar* const end = in + text.size();
    QTextBlock block = document()->begin();
    for (; in != end; ++in) {
        if (*in != QChar::ParagraphSeparator) {
            *out++ = *in;
            continue;
        }
        block = block.next();
        if (!begins_at_cut(block)) {
            *out++ = QLatin1Char('\n');
        }
    }
    text.truncate(out - text.constData());
    return text;
}

QString RawLineEdit::line_text(int document_from, int document_to) const
{
    QString text;
    if (document_to <= document_from) {
        return text;
    }
    for (QTextBlock block = document()->findBlock(document_from); block.isValid() && block.position() < document_to;
         block = block.next()) {
        const int start = block.position();
        if (start > document_from && !begins_at_cut(block)) {
            text += QLatin1Char('\n');
        }
        // Offsets within the paragraph; length() counts the separator, hence the - 1. For "abc"
        // and "def" split by a cut, the range 2 to 6 takes "c" and then "de".
        const int from = std::max(document_from, start) - start;
        const int to = std::min(document_to, start + block.length() - 1) - start;
        if (to > from) {
            text += block.text().mid(from, to - from);
        }
    }
    return text;
}

void RawLineEdit::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    if (_wrap_width() != _cut_width && document()->blockCount() > 1) {
        _align_timer->start();
    }
}

void RawLineEdit::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange && document()->blockCount() > 1) {
        // A new font can leave the width as it was, so the stored width is dropped to make
        // _align_cuts measure again.
        _cut_width = -1;
        _align_timer->start();
    }
}

void RawLineEdit::_align_cuts()
{
    const qreal width = _wrap_width();
    QTextDocument* doc = document();
    if (width == _cut_width || doc->isUndoAvailable() || doc->isRedoAvailable()) {
        return;
    }
    const QString line = line_text();
    // The loop below joins all paragraphs, which would lose a newline of the text.
    if (line.contains(QLatin1Char('\n'))) {
        return;
    }
    _cut_width = width;
    const std::vector<qsizetype> cuts = _cuts_for(line);
    // The first line shown keeps its place on screen.
    const int top = positions().line_position(cursorForPosition(QPoint(0, 0)).position());
    {
        // The line text stays the same, so the editor's own signals, such as textChanged, are held
        // back; the document still notifies its layout.
        const QSignalBlocker quiet(this);
        doc->setUndoRedoEnabled(false);
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        // All cuts out (from the end, so that the positions before stay), then the new in.
        while (doc->blockCount() > 1) {
            const int start = doc->lastBlock().position();
            cursor.setPosition(start - 1);
            cursor.setPosition(start, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        QTextBlockFormat cut_format;
        cut_format.setProperty(CUT_PROPERTY, true);
        // From the last cut to the first, line positions can serve as document positions. With
        // cuts 4 and 8, inserting at 4 first would push the second to 9.
        for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
            cursor.setPosition(static_cast<int>(*cut));
            cursor.insertBlock(cut_format);
        }
        cursor.endEditBlock();
        doc->setUndoRedoEnabled(true);
    }
    const int at = positions().document_position(top);
    const QTextBlock block = doc->findBlock(at);
    // Called for its side effect: it lays the paragraph out, so that its lines can be looked up
    // next.
    doc->documentLayout()->blockBoundingRect(block);
    const QTextLine text_line = block.layout()->lineForTextPosition(at - block.position());
    // The vertical scroll bar of a QPlainTextEdit counts lines, not pixels.
    verticalScrollBar()->setValue(block.firstLineNumber() + (text_line.isValid() ? text_line.lineNumber() : 0));
}

QMimeData* RawLineEdit::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(line_text(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void RawLineEdit::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || source == nullptr || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    // textCursor() returns a copy, so the moved cursor has to be set back on the editor.
    QTextCursor cursor = textCursor();
    insert_text(cursor, source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}

void RawLineEdit::insert_text(QTextCursor& cursor, const QString& text)
{
    QString plain = text;
    // The pair goes first, or "\r\n" would become two newlines.
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The other characters Qt turns into paragraph breaks.
    for (const char16_t c : {u'\u2029', u'\ufdd0', u'\ufdd1'}) {
        plain.replace(QChar(c), QLatin1Char('\n'));
    }
    // Removing the selection and inserting the text form one undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QTextCharFormat char_format = cursor.charFormat();
    bool first = true;
    // A lone "\n" splits into two empty parts, which gives one break and no text. The empty block
    // format keeps the new paragraph from inheriting a cut mark.
    for (const QStringView part : QStringView(plain).split(QLatin1Char('\n'))) {
        if (!first) {
            cursor.insertBlock(QTextBlockFormat(), char_format);
        }
        first = false;
        if (!part.isEmpty()) {
            cursor.insertText(part.toString());
        }
    }
    cursor.endEditBlock();
}

bool RawLineEdit::_delete_across_cut(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    const bool backward = event->key() == Qt::Key_Backspace && modifiers == Qt::NoModifier;
    const bool forward = event->matches(QKeySequence::Delete);
    QTextCursor cursor = textCursor();
    // With a selection there is no single character to find, so the default handling removes it.
    if ((!backward && !forward) || cursor.hasSelection()) {
        return false;
    }
    if (backward) {
        if (!cursor.atBlockStart() || !begins_at_cut(cursor.block())) {
            return false;
        }
        // Loops because a piece can be emptied by edits, leaving several cuts in a row. With "abc"
        // and "def" split by a cut, Backspace at 4 steps to 3 and deletes "c"; the cut stays.
        while (cursor.atBlockStart() && begins_at_cut(cursor.block())) {
            cursor.movePosition(QTextCursor::PreviousCharacter);
        }
        cursor.deletePreviousChar();
    } else {
        if (!cursor.atBlockEnd() || !begins_at_cut(cursor.block().next())) {
            return false;
        }
        // The mirror case: Delete at position 3 steps to 4 and removes "d".
        while (cursor.atBlockEnd() && begins_at_cut(cursor.block().next())) {
            cursor.movePosition(QTextCursor::NextCharacter);
        }
        cursor.deleteChar();
    }
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

void RawLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (!isReadOnly()) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // A newline of the text, with or without Shift: a plain paragraph break.
            QTextCursor cursor = textCursor();
            insert_text(cursor, QStringLiteral("\n"));
            setTextCursor(cursor);
            ensureCursorVisible();
            event->accept();
            return;
        }
        if (_delete_across_cut(event)) {
            event->accept();
            return;
        }
    }
    // Stepping one character onto a cut lands on the same place of the line: one more step.
    const bool steps_one = event->matches(QKeySequence::MoveToNextChar)
                           || event->matches(QKeySequence::MoveToPreviousChar)
                           || event->matches(QKeySequence::SelectNextChar)
                           || event->matches(QKeySequence::SelectPreviousChar);
    const int before = textCursor().position();
    QPlainTextEdit::keyPressEvent(event);
    if (steps_one) {
        const int after = textCursor().position();
        const LinePositions line = positions();
        // An unchanged position means the caret was already at an end, so the key is not repeated.
        // Otherwise, with a cut at line position 3, Right goes from 3 to 4, still line position 3,
        // and the second pass moves on to 5.
        if (after != before && line.line_position(after) == line.line_position(before)) {
            QPlainTextEdit::keyPressEvent(event);
        }
    }
}

}  // namespace kestrune
