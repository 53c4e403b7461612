/*
 * Builds the JavaScript that opens an editor inside a message's bubble on the conversation page,
 * and the script that reads back what open editors hold. Both editor scripts replace the content
 * of the message's element, and register a function under the message index in
 * window.inlineEditorValues. Ok and Cancel do not close the editor themselves but report to the
 * bridge object. open_inline_editor_values_script later calls the registered functions, which
 * return null for an editor without changes. The templates pass through fill, which comes last
 * because it inserts the message text.
 */
#include "viewer/inline_editor_scripts.h"

#include "viewer/conversation_viewer.h"
#include "viewer/json_text_forms.h"

namespace kestrune {

namespace {

// Shared by both editors: the message's edit button turns into a cancel button.
const QString EDIT_BUTTON_TO_CANCEL = QStringLiteral(R"JS(
    var edit = document.querySelector('.edit-msg[data-msg-index="' + i + '"]')
        || document.querySelector('[data-msg-index="' + i + '"] .edit-msg');
    if (edit) { edit.textContent = '\u274c'; edit.title = 'Cancel edit'; }
)JS");

// Shared by both editors: what the editor holds once it was changed, for a save that
// comes while it is open.
const QString REGISTER_VALUE = QStringLiteral(R"JS(
    window.inlineEditorValues = window.inlineEditorValues || {};
    window.inlineEditorValues[i] = changedValue;
)JS");

// Fills the placeholders that both templates share. The two inserted fragments refer to the
// script's own variables: both need i, and the second also needs changedValue to be assigned
// already, so a template must put @register_value@ after that assignment.
QString fill(QString script, int msg_index, std::string_view text)
{
    script.replace(QStringLiteral("@edit_button@"), EDIT_BUTTON_TO_CANCEL);
    script.replace(QStringLiteral("@register_value@"), REGISTER_VALUE);
    script.replace(QStringLiteral("@index@"), QString::number(msg_index));
    // Last, so that nothing in the text is taken for a placeholder.
    script.replace(QStringLiteral("@text@"), QString::fromStdString(js_string_literal(text)));
    return script;
}

}  // namespace

// The error position counts code points and marks one character in the text; a negative one, or
// one past the end, opens the editor without a mark.
QString inline_text_editor_script(int msg_index, std::string_view text, std::int64_t error_pos)
{
    // Array.from splits the text by code points, which is what errorPos counts, where plain
    // indexing would count UTF-16 units. With the text abc and position 1, the area gets "a", a
    // marked "b" and "c". The text goes in as text nodes, so markup in it is shown and not
    // interpreted. Reading prefers innerText, which keeps the line breaks that typing creates as
    // elements, and falls back to textContent when that is empty. Ok sends the text even if
    // nothing was typed.
    QString script = QStringLiteral(R"JS((function () {
    var i = @index@;
    var text = @text@;
    var errorPos = @error_pos@;
    var holder = document.getElementById('msg-content-' + i);
    if (!holder) { return; }
    var box = document.createElement('div');
    box.className = 'inline-editor';
    box.style.cssText = 'background: white; border: 1px solid #ccc; border-radius: 8px; padding: 12px; cursor: text; '
        + 'min-width: min(700px, 75vw); box-sizing: border-box;';
    var area = document.createElement('div');
    area.id = 'edit-area-' + i;
    area.contentEditable = 'true';
    area.style.cssText = 'width: 100%; min-height: 100px; font: inherit; padding: 8px; border: 1px solid #eee; '
        + 'outline: none; white-space: pre-wrap; word-wrap: break-word; color: #333; box-sizing: border-box;';
    var chars = Array.from(text);
    if (errorPos >= 0 && errorPos < chars.length) {
        area.appendChild(document.createTextNode(chars.slice(0, errorPos).join('')));
        var mark = document.createElement('span');
        mark.className = 'validation-char-error';
        mark.style.cssText = @error_style@;
        mark.textContent = chars[errorPos];
        area.appendChild(mark);
        area.appendChild(document.createTextNode(chars.slice(errorPos + 1).join('')));
    } else {
        area.textContent = text;
    }
    var row = document.createElement('div');
    row.style.cssText = 'display: flex; justify-content: flex-end; gap: 8px; margin-top: 8px;';
    var ok = document.createElement('button');
    ok.className = 'msg-btn';
    ok.textContent = 'Ok';
    var valueOf = function () {
        var typed = area.innerText;
        return typed ? typed : area.textContent;
    };
    // Only typing changes the message: an editor merely opened gives nothing to a save,
    // so the text's bytes stay as they are.
    var typedInto = false;
    area.addEventListener('input', function () { typedInto = true; });
    var changedValue = function () { return typedInto ? valueOf() : null; };
    @register_value@
    ok.onclick = function () {
        if (typeof bridge !== 'undefined' && bridge) { bridge.on_inline_save(i, valueOf()); }
    };
    var cancel = document.createElement('button');
    cancel.className = 'msg-btn-secondary';
    cancel.textContent = 'Cancel';
    // The box is white in both themes: the page's text colour (light in the dark
    // theme) would leave the button unreadable on it.
    cancel.style.color = '#333';
    cancel.onclick = function () { if (typeof bridge !== 'undefined' && bridge) { bridge.on_inline_cancel(i); } };
    row.appendChild(ok);
    row.appendChild(cancel);
    box.appendChild(area);
    box.appendChild(row);
    holder.replaceChildren(box);
    @edit_button@
    setTimeout(function () { area.focus(); }, 50);
})();)JS");
    // These two go in before fill() adds the message, so a message that contains the words
    // @error_pos@ keeps them.
    script.replace(QStringLiteral("@error_pos@"), QString::number(error_pos));
    // The literal brings its own quotes, so the template has none around the placeholder.
    script.replace(QStringLiteral("@error_style@"),
                   QString::fromStdString(js_string_literal(ConversationViewer::VALIDATION_ERROR_STYLE.toStdString())));
    return fill(script, msg_index, text);
}

// The document must be valid JSON: the script parses it before it touches the page, so a parse
// error leaves the message as it was.
QString inline_json_editor_script(int msg_index, std::string_view document, bool dark)
{
    // The editor library may load after this script runs, so create() looks for
    // window.createJSONEditor every 100 ms and gives up with a message in the box after 50
    // retries, about five seconds. Until then editor is null: a save from outside gets nothing,
    // while Ok sends the original value. A change is found by comparing serialised forms, so
    // spacing in the stored document does not count as one. The library may hold its content as
    // parsed json or as text, and valueOf reads either.
    QString script = QStringLiteral(R"JS((function () {
    var i = @index@;
    var value = JSON.parse(@text@);
    var holder = document.getElementById('msg-content-' + i);
    if (!holder) { return; }
    var box = document.createElement('div');
    box.className = 'inline-editor';
    // A bubble is as wide as its text; the tree needs room of its own.
    box.style.cssText = 'min-width: min(700px, 75vw); box-sizing: border-box;';
    var host = document.createElement('div');
    host.id = 'inline-json-editor-' + i;
    host.style.cssText = 'width: 100%; height: 400px; border-radius: 4px; overflow: hidden;';
    if (@dark@) { host.classList.add('jse-theme-dark'); }
    var row = document.createElement('div');
    row.className = 'save-cancel-row';
    var ok = document.createElement('button');
    ok.className = 'msg-btn';
    ok.id = 'save-json-' + i;
    ok.textContent = 'Ok';
    var cancel = document.createElement('button');
    cancel.className = 'msg-btn-secondary';
    cancel.id = 'cancel-json-' + i;
    cancel.textContent = 'Cancel';
    row.appendChild(ok);
    row.appendChild(cancel);
    box.appendChild(host);
    box.appendChild(row);
    holder.replaceChildren(box);
    @edit_button@
    var editor = null;
    // Nothing while the editor is still loading: nothing can have been typed.
    var valueOf = function () {
        if (!editor) { return null; }
        var out = {};
        var content = editor.get();
        if (content && content.json !== undefined) { out = content.json; }
        else if (content && content.text !== undefined) { out = content.text; }
        return typeof out === 'string' ? out : JSON.stringify(out);
    };
    var changedValue = function () {
        var now = valueOf();
        return now === null || now === JSON.stringify(value) ? null : now;
    };
    @register_value@
    ok.onclick = function () {
        var textOut = valueOf();
        if (textOut === null) { textOut = JSON.stringify(value); }
        if (typeof bridge !== 'undefined' && bridge) { bridge.on_inline_save(i, textOut); }
    };
    cancel.onclick = function () { if (typeof bridge !== 'undefined' && bridge) { bridge.on_inline_cancel(i); } };
    var tries = 0;
    function create() {
        var make = window.createJSONEditor;
        if (!make) {
            if (tries++ < 50) { setTimeout(create, 100); return; }
            host.style.color = 'red';
            host.textContent = 'Error: JSON Editor library could not be loaded helpfully.';
            return;
        }
        editor = make({ target: host, props: { content: { json: value }, mode: 'tree',
            mainMenuBar: false, navigationBar: false, statusBar: false } });
        window['inlineJsonEditor' + i] = editor;
    }
    create();
})();)JS");
    // Becomes a bare true or false in the script's if, and like the other template's own
    // placeholders must be filled before the document goes in.
    script.replace(QStringLiteral("@dark@"), dark ? QStringLiteral("true") : QStringLiteral("false"));
    return fill(script, msg_index, document);
}

// The script's result is a list of pairs of message index and text. With editors open on messages
// 2 and 5 and only the second changed, it holds one pair, for 5.
QString open_inline_editor_values_script()
{
    // Registered functions stay in the map after their editor is gone, so each entry counts only
    // while its message element still contains an inline editor. Object keys are strings in
    // JavaScript, hence parseInt to return the index as a number.
    return QStringLiteral(R"JS((function () {
    var values = window.inlineEditorValues || {};
    var out = [];
    Object.keys(values).forEach(function (key) {
        var holder = document.getElementById('msg-content-' + key);
        if (!holder || !holder.querySelector('.inline-editor')) { return; }
        var text = values[key]();
        if (text !== null) { out.push([parseInt(key, 10), text]); }
    });
    return out;
})())JS");
}

}  // namespace kestrune
