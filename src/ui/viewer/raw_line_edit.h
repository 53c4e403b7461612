#pragma once

// The raw editor of the TEXT tab: one line of the dataset, exactly as it is, in a plain
// text editor that stays quick on a line of megabytes.
//
// Qt lays a paragraph out again as a whole on each change, so a long line is held as
// several paragraphs (see line_pieces.h): a keystroke lays out a few KB only. The cuts
// between them are not text, and they sit where the wrapped line begins a new line anyway
// at the editor's width and font (moved on a resize or a new font, until the text is
// first edited). Paragraphs that begin at a cut carry a block format property; any
// other paragraph break is a newline of the text (Enter typed by the user).
// Everything read back - line_text(), copy, cut and drag - joins the pieces with nothing
// between them; line positions differ from document positions only by the cuts.
// QPlainTextEdit::toPlainText() gives the document, with a '\n' for each cut.

#include "viewer/line_pieces.h"

#include <QPlainTextEdit>
#include <QTextBlock>

#include <vector>

class QTimer;

namespace kestrune {

// The cuts of a raw editor's document at one moment: converts positions between the
// document and the line text. Positions are UTF-16 units.
class LinePositions {
public:
    explicit LinePositions(const QTextDocument* document);

    // Document position of a line position. At a cut, the position after it (the start
    // of the next piece), or with `before_cut` the one before it.
    int document_position(int line_position, bool before_cut = false) const;
    // Line position of a document position.
    int line_position(int document_position) const;
    // The line positions of the cuts, ascending.
    const std::vector<int>& cuts() const { return _cut_lines; }

private:
    // Document positions of the paragraphs that begin at a cut, and the line positions of
    // those cuts; both ascending.
    std::vector<int> _cut_starts;
    std::vector<int> _cut_lines;
    int _document_end = 0;
};

class RawLineEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit RawLineEdit(QWidget* parent = nullptr);

    // Replaces the text with `line`, cut into pieces; clears the undo history.
    void set_line_text(const QString& line);
    // The length of the pieces of the next fill (RAW_PIECE_LENGTH unless set).
    void set_piece_length(qsizetype length) { _piece_length = length; }
    // The text as the user sees it: the pieces joined, each paragraph break that is not
    // a cut read as '\n'. Characters are kept as they are (no-break spaces included).
    QString line_text() const;
    // The line text between two document positions.
    QString line_text(int document_from, int document_to) const;

    // Converts positions between the document and the line text (see LinePositions).
    LinePositions positions() const { return LinePositions(document()); }

    // The property of the block format of a paragraph that begins at a cut.
    static constexpr int CUT_PROPERTY = 0x100000 + 0x4b52;
    // Whether `block` begins at a cut.
    static bool begins_at_cut(const QTextBlock& block);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Inserts `text` at the cursor, its newlines as plain paragraph breaks. (Qt gives a
    // paragraph it splits off the format of the one it came from, cut mark included;
    // QPlainTextEdit::insertPlainText does that with a newline at a cut.)
    static void insert_text(QTextCursor& cursor, const QString& text);
    // Backspace at the start of a piece or Delete at its end removes the character on the
    // other side of the cut, not the cut. True when the key was handled so.
    bool _delete_across_cut(QKeyEvent* event);
    // The width the wrapped text is laid out at, or 0 when it is not wrapped to the widget.
    qreal _wrap_width() const;
    std::vector<qsizetype> _cuts_for(const QString& line) const;
    // Moves the cuts to where the line wraps at the present width. Only while there is no
    // edit to undo: the moves are not undo steps. Cursors and marks keep their places.
    void _align_cuts();

    qsizetype _piece_length;
    // The wrap width the cuts were placed for.
    qreal _cut_width = -1;
    QTimer* _align_timer = nullptr;
};

}  // namespace kestrune
