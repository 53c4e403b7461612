/*
 * Joins three fixed pieces of HTML with the caller's style rules and script, then fills the @name@
 * placeholders over the whole joined text. Because of that order the caller's parts get the same
 * substitutions as the fixed ones. The theme's values go in first and the document after them.
 */
#include "viewer/editor_page_template.h"

#include "theme/theme_manager.h"
#include "viewer/json_text_forms.h"

namespace kestrune {

namespace {

// Ends with the style element still open: the caller's rules follow these in the same sheet and
// win where specificity is equal.
const char* const page_head = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<style>
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; background-color: @bg_color@; color: @primary_text@; }
#editor_holder { width: 100%; height: 100%; box-sizing: border-box; }
.jse-main-menu, .jse-footer, .jse-navigation-bar, .jse-sidebar, .jse-contextmenu-button { display: none !important; }
.jse-main {
    border: none !important;
    --jse-background-color: @bg_color@; --jse-panel-background: @bg_color@;
    --jse-text-color: @primary_text@; --jse-value-color: @primary_text@;
    --jse-border-color: @border_color@; --jse-key-color: @accent_color@;
}
.jse-theme-dark .jse-main {
    --jse-background-color: #1a1a1a; --jse-text-color: #e0e0e0; --jse-value-color: #e0e0e0; --jse-panel-background: #252525;
    --jse-border-color: #333333; --jse-main-border: 1px solid #333333; --jse-key-color: #bb86fc;
    --jse-delimiter-color: #999999; --jse-color-picker-button-color: #e0e0e0;
}
.jse-theme-dark .jse-expand { color: #e0e0e0; opacity: 0.7; }
.jse-theme-dark .jse-expand:hover { opacity: 1; }
)HTML";

// Closes the style element and opens the module script that the caller's code continues, so
// createJSONEditor is in scope there. The import path is relative and resolves against the URL the
// page is loaded under.
const char* const page_body = R"HTML(</style>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
</head>
<body>
<div id="editor_holder" class="@dark_class@"></div>
<script type="module">
import { createJSONEditor } from "./assets/js/vanilla-jsoneditor.js";
)HTML";

const char* const page_end = R"HTML(</script>
</body>
</html>
)HTML";

}  // namespace

QString build_editor_page(const Theme& theme, const QString& extra_style, const QString& editor_script,
                          const std::string& document)
{
    QString page = QString::fromUtf8(page_head) + extra_style + QString::fromUtf8(page_body) + editor_script
                   + QString::fromUtf8(page_end);
    // A field named bg_color replaces each @bg_color@; the closing @ keeps a name from matching
    // the start of a longer one.
    for (const auto& [name, value] : theme.color_fields()) {
        page.replace(QLatin1Char('@') + QLatin1String(name) + QLatin1Char('@'), value);
    }
    page.replace(QStringLiteral("@dark_class@"), theme.is_dark() ? QStringLiteral("jse-theme-dark") : QString());
    page.replace(QStringLiteral("@document@"), QString::fromStdString(js_string_literal(document)));
    return page;
}

}  // namespace kestrune
