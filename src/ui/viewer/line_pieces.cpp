#include "viewer/line_pieces.h"

#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>

namespace kestrune {

namespace {

// Units of text looked at on each side of a stretch, so that the boundaries found
// inside it see their neighbours.
constexpr qsizetype CONTEXT = 32;
// Stretches are searched from the end of the allowed range backwards, this many units
// at a time: a break is nearly always in the first.
constexpr qsizetype STRETCH = 256;

// The last boundary of `type` in [low, high] of `line`, or -1.
qsizetype last_boundary(QStringView line, QTextBoundaryFinder::BoundaryType type, qsizetype low, qsizetype high)
{
    for (qsizetype end = high; end >= low; end -= STRETCH) {
        const qsizetype begin = std::max(low, end - STRETCH + 1);
        const qsizetype from = std::max<qsizetype>(0, begin - CONTEXT);
        const qsizetype to = std::min(line.size(), end + CONTEXT);
        QTextBoundaryFinder finder(type, line.data() + from, to - from);
        finder.setPosition(end - from);
        qsizetype at = finder.isAtBoundary() ? end - from : finder.toPreviousBoundary();
        // The ends of the stretch are boundaries of the stretch, not of the line.
        while (at > 0 && at + from >= begin) {
            if (at + from < line.size() && at != to - from) {
                return at + from;
            }
            at = finder.toPreviousBoundary();
        }
    }
    return -1;
}

qsizetype last_comma(QStringView line, qsizetype low, qsizetype high)
{
    for (qsizetype at = high; at >= low; --at) {
        if (line[at - 1] == QLatin1Char(',')) {
            return at;
        }
    }
    return -1;
}

// The end of the piece that begins at `start` (more than `piece_length` units before the
// end of the line).
qsizetype next_cut(QStringView line, qsizetype start, qsizetype piece_length)
{
    const qsizetype low = start + piece_length / 2;
    const qsizetype high = start + piece_length;
    qsizetype cut = last_boundary(line, QTextBoundaryFinder::Line, low, high);
    if (cut < 0) {
        cut = last_comma(line, low, high);
    }
    if (cut < 0) {
        cut = last_boundary(line, QTextBoundaryFinder::Grapheme, low, high);
    }
    if (cut < 0) {
        // One character longer than half a piece: at least keep surrogate pairs whole.
        cut = high;
        if (line[cut - 1].isHighSurrogate() && line[cut].isLowSurrogate()) {
            --cut;
        }
    }
    return cut;
}

// Where the paragraph laid out from `start` (the start of one of its lines) at
// `line_width` begins a line, at most `piece_length` units on and at least half that;
// -1 when no line begins there.
qsizetype next_wrap(QStringView line, qsizetype start, qsizetype piece_length, const QFont& font,
                    const QTextOption& option, qreal line_width)
{
    // Lines are broken greedily: from the start of a line on, the breaks do not depend
    // on the text before it, so a stretch of the line breaks as the whole line does up to
    // its last two lines (the very last may end early, and the one before it may take in
    // what is left of a word the stretch cut short).
    QTextLayout layout(line.sliced(start, piece_length).toString(), font);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    std::vector<qsizetype> starts;
    layout.beginLayout();
    for (QTextLine text_line = layout.createLine(); text_line.isValid(); text_line = layout.createLine()) {
        text_line.setLeadingIncluded(true);
        text_line.setLineWidth(line_width);
        starts.push_back(text_line.textStart());
    }
    layout.endLayout();
    if (starts.size() < 3) {
        return -1;
    }
    const qsizetype at = starts[starts.size() - 2];
    return at >= piece_length / 2 ? start + at : -1;
}

bool has_paragraph_break(QStringView line)
{
    for (const QChar c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
            || c.unicode() == 0xfdd0 || c.unicode() == 0xfdd1) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<qsizetype> line_piece_cuts(QStringView line, qsizetype piece_length)
{
    std::vector<qsizetype> cuts;
    piece_length = std::max<qsizetype>(piece_length, 4);
    for (qsizetype start = 0; line.size() - start > piece_length; start = cuts.back()) {
        cuts.push_back(next_cut(line, start, piece_length));
    }
    return cuts;
}

std::vector<qsizetype> wrapped_line_cuts(QStringView line, const QFont& font, const QTextOption& option,
                                         qreal line_width, qsizetype piece_length)
{
    piece_length = std::max<qsizetype>(piece_length, 4);
    if (line_width <= 0 || option.wrapMode() == QTextOption::NoWrap || has_paragraph_break(line)) {
        return line_piece_cuts(line, piece_length);
    }
    std::vector<qsizetype> cuts;
    for (qsizetype start = 0; line.size() - start > piece_length; start = cuts.back()) {
        const qsizetype wrap = next_wrap(line, start, piece_length, font, option, line_width);
        cuts.push_back(wrap > start ? wrap : next_cut(line, start, piece_length));
    }
    return cuts;
}

}  // namespace kestrune
