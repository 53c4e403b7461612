#pragma once

// The documentation page: Markdown converted by cmark-gfm (tables, strikethrough,
// autolinks, task lists), with a few rewrites before and after so that alert blocks,
// code indented in lists, anchors and images look right in the web view, wrapped in a
// page styled with the current theme.

#include <QString>

namespace kestrune {

struct Theme;

// Markdown to HTML. Raw HTML in the text is kept (the documentation is the product's
// own file). `heading_ids`: every heading gets an id made from its text, as on GitHub.
QString markdown_to_html(const QString& markdown, bool heading_ids);

// "> [!NOTE]" style alert blocks become coloured boxes (before conversion).
QString rewrite_alert_blocks(const QString& markdown, const Theme& theme);
// Fenced code indented inside list items becomes pre/code HTML (before conversion).
QString rewrite_indented_fences(const QString& markdown);
// Anchors before headings, framed code blocks, images kept within the page width.
QString post_process_html(const QString& html, const Theme& theme);
// The whole page for the web view.
QString render_markdown_page(const QString& markdown, const Theme& theme);

}  // namespace kestrune
