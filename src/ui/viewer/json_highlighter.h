#pragma once

// JSON syntax colouring for a plain-text editor, with a light style ("default") and a
// dark style ("monokai"). Text that is not valid JSON is never given an error colour:
// red in the editors is kept for validation marks.

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace kestrune {

class JsonHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    static inline const QString STYLE_LIGHT = QStringLiteral("default");
    static inline const QString STYLE_DARK = QStringLiteral("monokai");

    explicit JsonHighlighter(QTextDocument* document, const QString& style = STYLE_LIGHT);

    // Unknown names fall back to the light style. Does not re-highlight by itself.
    void set_style(const QString& style);
    QString style() const { return _style; }
    // The format given to text that does not tokenise as JSON: always empty.
    QTextCharFormat error_format() const { return {}; }

protected:
    void highlightBlock(const QString& text) override;

private:
    QString _style;
    QTextCharFormat _key;
    QTextCharFormat _string;
    QTextCharFormat _number;
    QTextCharFormat _keyword;
    QTextCharFormat _punctuation;
};

}  // namespace kestrune
