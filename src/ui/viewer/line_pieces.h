#pragma once

// Where the raw editor cuts a long line into pieces. Qt lays a paragraph out as one
// piece on every change, so the editor holds a long line as several paragraphs of a few
// KB; the cuts are not part of the text. A paragraph always begins on a new line, so a
// cut goes where the wrapped line begins a new line anyway.

#include <QFont>
#include <QStringView>
#include <QTextOption>

#include <vector>

namespace kestrune {

// Pieces are about this many UTF-16 units long (none longer).
inline constexpr qsizetype RAW_PIECE_LENGTH = 4096;

// The UTF-16 positions in `line` where a piece ends and the next begins, ascending, each
// in (0, line.size()). Every piece is at most `piece_length` units, and at least half of
// that save the last. A cut prefers a line-break opportunity, then a point after a ',',
// and never splits a character (surrogate pair, combining mark, emoji sequence).
std::vector<qsizetype> line_piece_cuts(QStringView line, qsizetype piece_length = RAW_PIECE_LENGTH);

// Cuts where the line, laid out as one paragraph in `font` and `option` at `line_width`
// pixels, begins a new line anyway: the pieces then show exactly as the whole line does.
// Pieces as above; where no line begins in the range (or without wrapping, or in a line
// that holds paragraph breaks of its own), the cuts of line_piece_cuts.
std::vector<qsizetype> wrapped_line_cuts(QStringView line, const QFont& font, const QTextOption& option,
                                         qreal line_width, qsizetype piece_length = RAW_PIECE_LENGTH);

}  // namespace kestrune
