// The chat page's stylesheet. Theme colours are written as @field@ in the template and
// filled in from the theme; tints append two hex digits of opacity to a #rrggbb colour.

#include "viewer/chat_renderer.h"

#include "theme/theme_manager.h"

namespace kestrune {

namespace {

// Holds the chat page's styling as one template and turns it into finished CSS by putting a
// theme's colours in place of the placeholders. The class names must match those in the generated
// HTML, such as json-table, tool-call-block and thinking-header, or the blocks lose their look.
// The root variable --theme-border-color also serves the inline styles of the data grids, which
// cannot contain placeholders because only this template is filled in. Hover rules reveal the
// controls by opacity, so hidden controls still take up their place. The delete tints need
// !important to win over the ordinary hover and bubble colours.
const char* const kChatCss = R"CSS(
:root { --theme-border-color: @border_color@; }
body {
    font-family: Inter, -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, "Noto Sans", "Noto Sans CJK SC", "Noto Sans CJK JP", "Noto Sans CJK KR", "Noto Sans CJK TC", sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol", "Noto Color Emoji";
    font-size: 15px;
    background-color: @bg_color@;
    color: @primary_text@;
    margin: 0;
    padding: 24px 48px;
    overflow-x: hidden;
}
#chat-container { max-width: 900px; margin: 0 auto; display: flex; flex-direction: column; gap: 10px; }
.empty-hint { color: @secondary_text@; text-align: center; margin: 48px 16px; font-size: 0.95em; font-style: italic; }
.turn-container {
    position: relative; padding: 10px; border-radius: 12px; border: 2px solid transparent;
    transition: background-color 0.2s, border-color 0.2s;
    /* Long conversations: turns off screen are not laid out or painted until needed. */
    content-visibility: auto; contain-intrinsic-size: auto 160px;
}
.turn-container:hover { background-color: @border_color@33; border-color: @border_color@66; }
.turn-content { display: flex; flex-direction: column; gap: 12px; }
.message-wrapper { display: flex; flex-direction: column; max-width: 85%; position: relative; }
.user-wrapper { align-self: flex-end; align-items: flex-end; }
.assistant-wrapper { align-self: flex-start; align-items: flex-start; }
.role-label { font-size: 0.8em; color: @secondary_text@; margin: 0 8px 4px 8px; }
.unrecognized-role { color: #d32f2f; font-weight: 600; }
.bubble {
    padding: 12px 16px; border-radius: 18px; line-height: 1.4; font-size: 0.95em;
    box-shadow: 0 1px 2px rgba(0, 0, 0, 0.1); position: relative;
}
.user-bubble { background-color: @user_bubble_bg@; color: @user_bubble_text@; border-bottom-right-radius: 4px; }
.assistant-bubble { background-color: @assistant_bubble_bg@; color: @assistant_bubble_text@; border-bottom-left-radius: 4px; }
.system-message {
    align-self: center; width: calc(100% - 16px); box-sizing: border-box;
    background-color: @system_bg@; color: @system_text@; border-radius: 8px; padding: 10px;
    font-size: 0.85em; border: 1px solid @border_color@; cursor: pointer; position: relative; margin: 4px 8px;
}
.turn-controls, .bubble-controls, .msg-controls, .insertion-line { opacity: 0; transition: opacity 0.2s; }
.turn-container:hover .turn-controls, .turn-container:hover .bubble-controls,
.turn-container:hover .msg-controls, .turn-container:hover .insertion-line { opacity: 1; }
#chat-container:hover .insertion-line.first-line, .insertion-line.first-line:hover { opacity: 1; }
.msg-btn, .turn-btn, .insert-btn {
    cursor: pointer; border: none; border-radius: 4px; background-color: @accent_color@; color: white;
    font-size: 11px; padding: 4px 8px; margin: 2px; font-weight: 600; transition: transform 0.1s, opacity 0.1s;
}
.msg-btn:hover, .turn-btn:hover, .insert-btn:hover { opacity: 0.8; transform: scale(1.1); }
.msg-btn:active, .turn-btn:active { transform: scale(0.95); }
.msg-btn-secondary {
    background: transparent; color: @primary_text@; border: 1px solid rgba(128, 128, 128, 0.4); border-radius: 4px;
    font-size: 11px; padding: 3px 7px; margin: 2px; font-weight: 600; cursor: pointer;
    transition: transform 0.1s, background-color 0.1s;
}
.msg-btn-secondary:hover {
    background: rgba(0, 120, 212, 0.1); border-color: @accent_color@; color: @accent_color@; transform: scale(1.05);
}
.msg-btn-secondary:active { transform: scale(0.95); }
.bubble-controls { position: absolute; top: -20px; right: 0; display: flex; gap: 4px; }
.user-wrapper .bubble-controls { right: auto; left: 0; }
.msg-controls { position: absolute; top: 5px; right: 5px; display: flex; gap: 4px; }
.turn-controls { display: flex; justify-content: flex-end; margin-top: 8px; }
.insertion-line {
    position: relative; height: 2px; background-color: @border_color@; margin: 20px 0 10px 0;
    display: flex; justify-content: center; align-items: center; gap: 8px;
}
.insertion-line::before { content: ""; position: absolute; left: 0; right: 0; top: -4px; height: 10px; }
.insert-btn {
    background-color: @secondary_text@; border-radius: 12px; padding: 4px 12px; color: white; font-size: 10px;
    display: inline-flex; align-items: center; justify-content: center;
    transition: background-color 0.2s, transform 0.1s; position: relative; z-index: 2; user-select: none;
}
.insert-btn * { pointer-events: none; }
.insert-btn:hover { background-color: @accent_color@; transform: scale(1.05); }
.insert-btn:active { transform: scale(0.95); }
.delete-turn, .delete-msg { background-color: #c0392b; }
.delete-turn:hover, .delete-msg:hover { background-color: #e74c3c; }
.turn-container:has(.delete-turn:hover) { background-color: #ff000033 !important; border-color: #ff000066 !important; }
.turn-container:has(.delete-turn:hover) .user-bubble,
.turn-container:has(.delete-turn:hover) .assistant-bubble,
.system-message:has(.delete-turn:hover) {
    background-color: #ff000044 !important; border-color: #ff000066 !important;
}
.bubble:has(.delete-msg:hover), .system-message:has(.delete-msg:hover) {
    background-color: #ff000044 !important; border-color: #ff000066 !important;
}
.json-table { border-collapse: collapse; width: 100%; margin: 5px 0; background-color: @json_bg@; border-radius: 4px; }
.json-block-wrapper { position: relative; }
.json-table th, .json-table td { border: 1px solid @border_color@; padding: 4px 8px; vertical-align: top; }
.json-key { font-weight: bold; color: @json_key@; width: 30%; min-width: 80px; white-space: nowrap; }
.json-value { color: @json_value@; word-break: normal; overflow-wrap: anywhere; }
.json-list { margin: 5px 0; padding-left: 20px; }
.inline-editor {
    background-color: @bg_color@; border: 1px solid @border_color@; border-radius: 8px; padding: 12px;
    margin: 8px 0; box-shadow: 0 4px 12px rgba(0, 0, 0, 0.15);
}
.save-cancel-row { display: flex; justify-content: flex-end; gap: 12px; margin-top: 10px; }
.inline-editor .jse-main-menu, .inline-editor .jse-footer, .inline-editor .jse-navigation-bar,
.inline-editor .jse-sidebar { display: none !important; }
.inline-editor .jse-main {
    min-height: 200px; max-height: 400px; border: 1px solid @border_color@ !important;
    --jse-background-color: @bg_color@; --jse-text-color: @primary_text@; --jse-key-color: @accent_color@;
}
.jse-theme-dark .jse-main {
    --jse-background-color: #1a1a1a; --jse-text-color: #e0e0e0; --jse-panel-background: #252525;
    --jse-border-color: #333333; --jse-main-border: 1px solid #333333; --jse-key-color: #bb86fc;
    --jse-delimiter-color: #999999; --jse-color-picker-button-color: #e0e0e0;
}
.jse-theme-dark .jse-expand { color: #e0e0e0; opacity: 0.7; }
.jse-theme-dark .jse-expand:hover { opacity: 1; }
.validation-char-error {
    background-color: #ff0000 !important; color: #ffffff !important; font-weight: bold; padding: 0 1px;
    border-radius: 2px; box-shadow: 0 0 4px rgba(255, 0, 0, 0.5);
}
.thinking-block {
    background-color: @thinking_bg@; border: 1px solid @thinking_border@; border-radius: 8px; margin: 8px 0;
    overflow: hidden; box-shadow: 0 1px 3px rgba(0, 0, 0, 0.05); font-family: inherit; display: block;
}
.thinking-header {
    background-color: @thinking_border@22; padding: 6px 12px; font-size: 0.85em; font-weight: 600;
    border-bottom: 1px solid @thinking_border@; color: @thinking_text@; display: flex; align-items: center; gap: 6px;
}
.thinking-body { padding: 8px 12px; color: @thinking_text@; font-size: 0.95em; }
.tool-call-block, .tool-result-block {
    background-color: @json_bg@; border: 1px solid @border_color@; border-radius: 8px; margin: 8px 0;
    overflow: hidden; box-shadow: 0 1px 3px rgba(0, 0, 0, 0.05); font-family: inherit;
}
.tool-call-header, .tool-result-header {
    background-color: @border_color@22; padding: 6px 12px; font-size: 0.85em; font-weight: 600;
    border-bottom: 1px solid @border_color@; color: @primary_text@; display: flex; align-items: center; gap: 6px;
}
.tool-call-body, .tool-result-content { padding: 8px 12px; }
.text-part-separator { height: 0; border-top: 1.5px solid currentColor; opacity: 0.35; margin: 14px 0; }
)CSS";

}  // namespace

// Builds the stylesheet for one theme; the result is a snapshot, so a theme change needs another
// call and the page needs the new text. Each placeholder must be spelled exactly like a name that
// color_fields() returns. One without a matching field stays in the text, and the browser then
// ignores the ordinary declaration that contains it, without an error here. A field that the
// template does not mention has no effect. To add a colour, the theme field and the placeholder
// must therefore be added together.
QString ChatRenderer::get_css(const Theme& theme)
{
    // A fresh working copy for each call. The replacements below destroy the placeholders, so they
    // must run on a copy made from the constant template; reusing an already filled string would
    // leave the colours of the earlier theme in place, with nothing left to replace.
    QString css = QString::fromUtf8(kChatCss);
    // The fields are applied one after another to the same string, so text inserted by an earlier
    // field is searched again for later ones. As long as the values are plain colours without an @
    // sign, the order of the fields makes no difference.
    for (const auto& [name, value] : theme.color_fields()) {
        // Replaces every occurrence, not just the first; border_color alone appears in many rules.
        // Both @ signs belong to the search text, so a name matches only as a whole and the signs
        // vanish with it. Tints depend on the value being # with six digits: "#112233" followed by
        // 33 gives "#11223333", which is 51/255 or 20 percent opacity, and 66 gives 40 percent. A
        // short form such as "#123" would become "#12333", which is not a valid colour, and the
        // hover tint would be lost.
        css.replace(QLatin1Char('@') + QLatin1String(name) + QLatin1Char('@'), value);
    }
    // Text with an @ sign that is not a field name between two signs comes through untouched, so
    // an at-rule such as @media can be written in the template as usual.
    return css;
}

}  // namespace kestrune
