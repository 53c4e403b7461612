/*
 * Turns Markdown into a themed HTML page in three stages. Alert blocks and indented fences are
 * first rewritten to raw HTML inside the Markdown, then cmark converts the whole text and heading
 * ids are added, and last the HTML is patched with regular expressions. The stages depend on each
 * other's exact output: the last one looks for the ids and the pre/code shape that the earlier
 * ones write. Nothing is kept between calls except the compiled patterns and cmark's extension
 * registry.
 */
#include "help/markdown_page.h"

#include "theme/theme_manager.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

extern "C" {
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
}

#include <cstdlib>

namespace kestrune {

namespace {

struct Alert {
    const char* kind;
    const char* colour;
    const char* icon;
    const char* heading;
};

// The kinds must match the alternatives in the pattern of rewrite_alert_blocks: one missing there
// is never recognised, and one missing here is drawn as the first entry.
constexpr Alert ALERTS[] = {
    {"NOTE", "#0969da", "ℹ️", "Note"},
    {"TIP", "#1a7f37", "💡", "Tip"},
    {"IMPORTANT", "#8250df", "📢", "Important"},
    {"WARNING", "#9a6700", "⚠️", "Warning"},
    {"CAUTION", "#cf222e", "🛑", "Caution"},
};

const Alert& alert_of(const QString& kind)
{
    for (const Alert& alert : ALERTS) {
        if (kind == QLatin1String(alert.kind)) {
            return alert;
        }
    }
    return ALERTS[0];
}

QString cmark_html(const QByteArray& utf8)
{
    // Must come before the lookups below, which find only registered extensions. Calling it again
    // does no harm.
    cmark_gfm_core_extensions_ensure_registered();
    // CMARK_OPT_UNSAFE lets raw HTML through. Without it the alert tables and pre blocks inserted
    // before the conversion would be left out of the output.
    const int options = CMARK_OPT_UNSAFE | CMARK_OPT_VALIDATE_UTF8;
    cmark_parser* parser = cmark_parser_new(options);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser, extension);
        }
    }
    cmark_parser_feed(parser, utf8.constData(), static_cast<size_t>(utf8.size()));
    cmark_node* document = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser has to outlive the rendering. The
    // returned string belongs to the caller, hence the free below.
    char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
    const QString result = QString::fromUtf8(html);
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return result;
}

QString decode_basic_entities(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // Last on purpose: "&amp;lt;" must end as the text "&lt;". Decoding the ampersand first would
    // let the "&lt;" step turn it into "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

// GitHub's heading anchors: lower case, punctuation dropped, spaces as hyphens.
QString heading_slug(const QString& inner_html)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    // Tags go before entities are decoded, so an escaped bracket is not mistaken for a tag:
    // "List&lt;T&gt;" becomes "list<t>" and then the slug "listt".
    const QString text = decode_basic_entities(QString(inner_html).remove(tags)).trimmed().toLower();
    QString slug;
    for (const QChar c : text) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')) {
            // Each space gives its own hyphen while other characters vanish, so "Save & Load"
            // becomes "save--load" and "What's New?" becomes "whats-new".
            slug += c;
        } else if (c == QLatin1Char(' ')) {
            slug += QLatin1Char('-');
        }
    }
    return slug;
}

QString add_heading_ids(const QString& html)
{
    // Matches only headings without attributes, which is what cmark writes; a raw HTML heading
    // that has attributes is left as it is. The back-reference pairs the closing tag with the same
    // level.
    static const QRegularExpression heading(QStringLiteral("<h([1-6])>(.*?)</h\\1>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    QHash<QString, int> used;
    QString result;
    qsizetype last = 0;
    for (auto it = heading.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString slug = heading_slug(match.captured(2));
        // Counts earlier headings with the same base slug: three headings "Setup" get setup,
        // setup-1 and setup-2.
        const int seen = used.value(slug, 0);
        used.insert(slug, seen + 1);
        if (seen > 0) {
            slug += QStringLiteral("-%1").arg(seen);
        }
        result += html.mid(last, match.capturedStart() - last);
        result += QStringLiteral("<h%1 id=\"%2\">%3</h%1>")
                      .arg(match.captured(1), slug.toHtmlEscaped(), match.captured(2));
        last = match.capturedEnd();
    }
    result += html.mid(last);
    return result;
}

// Replaces every match of `pattern` with what `build` makes of it.
template <typename Build>
QString replace_matches(const QString& text, const QRegularExpression& pattern, Build build)
{
    // The text between matches is copied unchanged, and `last` marks where the copied part ends.
    // What `build` returns is inserted literally and not searched again, so backslashes in it have
    // no special meaning.
    QString result;
    qsizetype last = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += text.mid(last, match.capturedStart() - last);
        result += build(match);
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result;
}

}  // namespace

QString markdown_to_html(const QString& markdown, bool heading_ids)
{
    const QString html = cmark_html(markdown.toUtf8());
    return heading_ids ? add_heading_ids(html) : html;
}

QString rewrite_alert_blocks(const QString& markdown, const Theme& theme)
{
    // Matches the marker line and then the lines directly after it that start with ">". The first
    // line without that mark ends the box. The ">" must be in the first column and the kind in
    // capitals.
    static const QRegularExpression block(
        QStringLiteral("^>\\s*\\[!(NOTE|TIP|IMPORTANT|WARNING|CAUTION)\\]\\s*\\n((?:>.*\\n?)*)"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression quote_mark(QStringLiteral("^> ?"), QRegularExpression::MultilineOption);
    return replace_matches(markdown, block, [&theme](const QRegularExpressionMatch& match) {
        const Alert& alert = alert_of(match.captured(1));
        QString content = match.captured(2);
        // Takes off one quote level only: "> > text" becomes "> text", so a quote nested in the
        // alert is still a quote when converted.
        content.replace(quote_mark, QString());
        // The blank line at the end closes the HTML block for cmark; without it the Markdown that
        // follows would be taken as part of the raw HTML. The body is converted here because cmark
        // passes the table through without parsing its inside. It gets no heading ids yet: the
        // page-wide pass adds them, so that repeats are numbered over the whole page.
        return QStringLiteral(
                   "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" style=\"margin: 8px 0; border: none;\">"
                   "<tr><td bgcolor=\"%1\" style=\"background: %1; color: %2; border: none; border-left: 4px solid %3;"
                   " border-radius: 4px; padding: 12px 16px;\">"
                   "<span style=\"color: %3; font-weight: 600; font-size: 14px;\">%4 %5</span>"
                   "<div style=\"margin-top: 8px; color: %2;\">%6</div></td></tr></table>\n\n")
                   .arg(theme.sidebar_bg, theme.primary_text, QString::fromUtf8(alert.colour),
                        QString::fromUtf8(alert.icon), QString::fromUtf8(alert.heading),
                        markdown_to_html(content, false).trimmed());
    });
}

QString rewrite_indented_fences(const QString& markdown)
{
    // The closing fence must have the same indentation as the opening one, which \1 checks. Fences
    // in the first column, or with an info string that is more than one word of \w characters, do
    // not match and are left to cmark.
    static const QRegularExpression fence(
        QStringLiteral("^([ \\t]+)```(\\w*)\\n(.*?)^\\1```[ \\t]*$"),
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    return replace_matches(markdown, fence, [](const QRegularExpressionMatch& match) {
        const QString language = match.captured(2);
        // The same pre/code shape that cmark writes, so that post_process_html frames these blocks
        // too.
        const QString code_tag =
            language.isEmpty() ? QStringLiteral("<code>") : QStringLiteral("<code class=\"language-%1\">").arg(language);
        // Escaped, unlike a raw HTML block: code that shows a tag must show it, not make one.
        return match.captured(1) + QStringLiteral("<pre>") + code_tag + QLatin1Char('\n') +
               match.captured(3).toHtmlEscaped() +
               match.captured(1) + QStringLiteral("</code></pre>");
    });
}

QString post_process_html(const QString& html, const Theme& theme)
{
    static const QRegularExpression heading_with_id(QStringLiteral("(<h[1-6] id=\"([^\"]*)\")"));
    QString result = html;
    // Puts a named anchor before the heading: <h2 id="setup"> becomes <a name="setup"></a><h2
    // id="setup">. Headings without an id are not touched, so the ids must already be there.
    result.replace(heading_with_id, QStringLiteral("<a name=\"\\2\"></a>\\1"));

    static const QRegularExpression code_block(QStringLiteral("<pre><code([^>]*)>(.*?)</code></pre>"),
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression trailing_breaks(QStringLiteral("[\\r\\n]+$"));
    result = replace_matches(result, code_block, [&theme](const QRegularExpressionMatch& match) {
        QString code = match.captured(2);
        // cmark ends a block's code with a line break, which would show as an empty last line in
        // the frame.
        code.remove(trailing_breaks);
        // The code is already escaped, so it goes in as it is. One arg call fills all the places,
        // so a "%1" in the code stays text. %5 carries over the code tag's attributes, such as the
        // language class.
        return QStringLiteral(
                   "<table style=\"border: 1px solid %1; border-left: 5px solid %2; margin-top: 10px;"
                   " margin-bottom: 12px; width: 100%;\" cellspacing=\"0\" cellpadding=\"0\">"
                   "<tr><td style=\"padding: 12px; background: %3;\">"
                   "<pre style=\"margin: 0; padding: 0; border: none; background: none; color: %4;\">"
                   "<code%5>%6</code></pre></td></tr></table>")
            .arg(theme.border_color, theme.accent_color, theme.json_bg, theme.primary_text, match.captured(1), code);
    });

    // Matches only a style that holds nothing but a pixel width: "width: 400px;" becomes
    // "max-width: 400px; width: 100%;", which lets the element shrink with the page.
    static const QRegularExpression fixed_width(QStringLiteral("style=\"width:\\s*(\\d+)px;?\""));
    result.replace(fixed_width, QStringLiteral("style=\"max-width: \\1px; width: 100%;\""));

    // Images with a style of their own are skipped. HTML keeps the first of two style attributes,
    // so the inserted one would override the image's own.
    static const QRegularExpression img_without_style(QStringLiteral("<img\\b(?![^>]*\\bstyle=)"));
    result.replace(img_without_style, QStringLiteral("<img style=\"max-width: 100%;\""));

    // Swallows the spaces and breaks after an image and writes a single break, so consecutive
    // images stand below each other with the same gap however the source separated them.
    static const QRegularExpression img_then_breaks(QStringLiteral("(<img\\b[^>]*>)(?:\\s|<br\\s*/?>)*"));
    result.replace(img_then_breaks, QStringLiteral("\\1<br>"));
    return result;
}

QString render_markdown_page(const QString& markdown, const Theme& theme)
{
    const QString prepared = rewrite_indented_fences(rewrite_alert_blocks(markdown, theme));
    const QString body = post_process_html(markdown_to_html(prepared, true), theme);
    const QString mono = QStringLiteral("\"Consolas\", \"Monaco\", \"Courier New\", monospace");
    const QString style =
        QStringLiteral(
            "body { font-family: 'Segoe UI', Roboto, \"Helvetica Neue\", Arial, sans-serif; color: %1;"
            " background: %2; font-size: 16px; line-height: 1.6; padding: 30px; }\n"
            "h1, h2, h3, h4, h5, h6 { margin-bottom: 10px; margin-top: 20px; }\n"
            "code { font-family: %3; font-size: 13px; background: %4; padding: 2px 4px; border-radius: 4px; }\n"
            "pre { font-family: %3; font-size: 13px; margin: 0; white-space: pre-wrap; }\n"
            "table { border-collapse: collapse; width: 100%; margin-bottom: 20px; }\n"
            "th, td { border: 1px solid %5; padding: 10px; text-align: left; }\n"
            "th { background: %6; color: #fff; }\n"
            "p { margin-bottom: 16px; }\n"
            "ul, ol { padding-left: 40px; margin-bottom: 16px; }\n"
            "li { margin-bottom: 8px; display: list-item; list-style-type: disc; }\n"
            "ol > li { list-style-type: decimal; }\n"
            "img { border: 1px solid %5; max-width: 100%; height: auto; border-radius: 8px; margin: 10px 0; }\n"
            "a { color: %6; text-decoration: none; }\n"
            "a:hover { text-decoration: underline; }\n"
            "blockquote { border-left: 4px solid %6; padding-left: 15px; color: %7; margin: 20px 0; }\n")
            .arg(theme.primary_text, theme.bg_color, mono, theme.json_bg, theme.border_color, theme.accent_color,
                 theme.secondary_text);
    // Style and body are filled in together: with a second arg call, a "%2" in the documentation's
    // text would be replaced as well.
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n%1</style></head>\n"
                          "<body>\n%2</body></html>\n")
        .arg(style, body);
}

}  // namespace kestrune
