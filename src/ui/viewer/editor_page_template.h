#pragma once

// The tree editor pages (JSON tab, metadata panel) are written as templates with
// @name@ placeholders for the theme's colours, @dark_class@ for the dark colour class and
// @document@ for the JSON document the editor opens with.

#include <QString>

#include <string>

namespace kestrune {

struct Theme;

// Fills the placeholders. The document goes in last, as a JavaScript string literal in
// which quotes, backslashes, backticks, "$" and angle brackets are \u escapes: nothing in
// it is taken for a placeholder, and no key or value can end the literal or the script.
QString fill_editor_page(QString page, const Theme& theme, const std::string& document);

}  // namespace kestrune
