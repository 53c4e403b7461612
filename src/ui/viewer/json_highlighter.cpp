/*
 * Colours JSON one block of text at a time with a small scan: the first character of a token picks
 * the branch, and each branch moves the position past what it took. Nothing is carried from one
 * block to the next, so a string that runs over a line break is scanned afresh on the next line.
 * The formats come from set_style, which the constructor calls before a block can be coloured.
 */
#include "viewer/json_highlighter.h"

namespace kestrune {

namespace {

QTextCharFormat colour(const char* hex, bool bold = false)
{
    QTextCharFormat format;
    format.setForeground(QColor(QString::fromLatin1(hex)));
    if (bold) {
        format.setFontWeight(QFont::Bold);
    }
    return format;
}

bool is_number_char(QChar c)
{
    return c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('+') || c == QLatin1Char('.')
           || c == QLatin1Char('e') || c == QLatin1Char('E');
}

}  // namespace

JsonHighlighter::JsonHighlighter(QTextDocument* document, const QString& style) : QSyntaxHighlighter(document)
{
    set_style(style);
}

void JsonHighlighter::set_style(const QString& style)
{
    if (style == STYLE_DARK) {
        _style = STYLE_DARK;
        _key = colour("#f92672");
        _string = colour("#e6db74");
        _number = colour("#ae81ff");
        _keyword = colour("#66d9ef");
        _punctuation = colour("#f8f8f2");
    } else {
        _style = STYLE_LIGHT;
        _key = colour("#008000", true);
        _string = colour("#ba2121");
        _number = colour("#666666");
        _keyword = colour("#008000", true);
        _punctuation = QTextCharFormat();
    }
}

void JsonHighlighter::highlightBlock(const QString& text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            while (j < n && text.at(j) != QLatin1Char('"')) {
                j += text.at(j) == QLatin1Char('\\') ? 2 : 1;
            }
            const qsizetype end = std::min(j + 1, n);
            qsizetype k = end;
            while (k < n && text.at(k).isSpace()) {
                ++k;
            }
            // Only this block is searched, so a key whose colon stands on the next line gets the
            // string colour.
            const bool is_key = k < n && text.at(k) == QLatin1Char(':');
            setFormat(static_cast<int>(i), static_cast<int>(end - i), is_key ? _key : _string);
            i = end;
        } else if (c.isDigit() || c == QLatin1Char('-')) {
            // Taken loosely, without checking the grammar: 1e-5 is one number, and so is 1-2.
            qsizetype j = i + 1;
            while (j < n && is_number_char(text.at(j))) {
                ++j;
            }
            setFormat(static_cast<int>(i), static_cast<int>(j - i), _number);
            i = j;
        } else if (c.isLetter()) {
            // The whole run of letters is taken before comparing, so the start of "nullable" is
            // not coloured as null.
            qsizetype j = i + 1;
            while (j < n && text.at(j).isLetter()) {
                ++j;
            }
            const QStringView word = QStringView(text).mid(i, j - i);
            if (word == u"true" || word == u"false" || word == u"null" || word == u"NaN" || word == u"Infinity") {
                setFormat(static_cast<int>(i), static_cast<int>(j - i), _keyword);
            }
            i = j;
        } else {
            if (QStringLiteral("{}[],:").contains(c)) {
                setFormat(static_cast<int>(i), 1, _punctuation);
            }
            ++i;
        }
    }
}

}  // namespace kestrune
