#pragma once

// The tree editor pages (JSON tab, metadata panel) share one page: the theme's colours on
// the editor, its menus hidden, the web channel loaded and the editor module imported.
// Each page adds its own style rules and the script that creates its editor; both may
// use @name@ placeholders for the theme's colours and @document@ for the JSON document
// the editor opens with.

#include <QString>

#include <string>

namespace kestrune {

struct Theme;

// Builds the page. The document goes in last, as a JavaScript string literal in which
// quotes, backslashes, backticks, "$" and angle brackets are \u escapes: nothing in it is
// taken for a placeholder, and no key or value can end the literal or the script.
QString build_editor_page(const Theme& theme, const QString& extra_style, const QString& editor_script,
                          const std::string& document);

}  // namespace kestrune
