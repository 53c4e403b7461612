// The TEXT and JSON tabs of the conversation viewer: filling the raw and pretty
// editors and the JSON tree page from the line text, and rebuilding the record.

#include "viewer/conversation_viewer.h"

#include "files/file_cache.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "model/json_utils.h"
#include "model/line_write_back.h"
#include "theme/theme_manager.h"
#include "viewer/editor_page_template.h"
#include "viewer/exact_text.h"
#include "viewer/json_text_forms.h"

#include <QButtonGroup>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>

namespace kestrune {

namespace {

// Replaces the editor's text only when it differs, keeping the cursor where it was
// (or at the end when the new text is shorter).
void set_editor_text(QPlainTextEdit* editor, const QString& text)
{
    // setPlainText clears the undo history and resets the cursor, so equal text is left alone.
    if (exact_text(editor) == text) {
        return;
    }
    const int position = editor->textCursor().position();
    editor->setPlainText(text);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(std::min(position, static_cast<int>(text.size())));
    editor->setTextCursor(cursor);
}

// The same for the raw editor, whose cursor keeps its place in the line.
void set_raw_editor_text(RawLineEdit* editor, const QString& text)
{
    if (editor->line_text() == text) {
        return;
    }
    // The raw editor cuts the line into pieces, so document positions include the cuts, which may
    // lie elsewhere after the fill. The cursor is therefore turned into a place in the line before
    // the fill and back into a document position after it.
    const int position = editor->positions().line_position(editor->textCursor().position());
    editor->set_line_text(text);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(editor->positions().document_position(std::min(position, static_cast<int>(text.size()))));
    editor->setTextCursor(cursor);
}

// The raw editor's monospaced JSON needs no kerning or ligatures: without shaping, the
// layout of a long line goes faster (scripts that need shaping still get it).
void prepare_line_layout(QPlainTextEdit* editor)
{
    // Setting a font lays the text out again, so it is done just once, when the flag is still
    // missing.
    if (!(editor->font().styleStrategy() & QFont::PreferNoShaping)) {
        QFont font = editor->font();
        font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::PreferNoShaping));
        editor->setFont(font);
    }
}

}  // namespace

// Fills one of the two text editors from the raw line and brings it to the front. Without an
// argument the radio button picks the form; the other editor keeps the text of its own last fill.
void ConversationViewer::_populate_raw_editor(std::optional<bool> pretty)
{
    if (!_raw_line) {
        return;
    }
    const bool use_pretty = pretty.value_or(pretty_radio->isChecked());
    // Covers the whole fill, including the marks and the check that run after the signal blockers
    // are gone. While it is set, _on_raw_text_changed ignores what it receives.
    _is_populating = true;
    {
        const QSignalBlocker block_raw(raw_editor);
        const QSignalBlocker block_pretty(pretty_editor);
        if (use_pretty) {
            // Kept beside the pretty text because a later edit is written back against the line
            // that text was made from.
            _pretty_reference_line = *_raw_line;
            set_editor_text(pretty_editor, QString::fromStdString(prettify_line(*_raw_line)));
            text_stack->setCurrentWidget(pretty_editor);
        } else {
            prepare_line_layout(raw_editor);
            set_raw_editor_text(raw_editor, QString::fromStdString(*_raw_line));
            text_stack->setCurrentWidget(raw_editor);
        }
    }
    _refresh_text_marks();
    _sync_validation_feedback();
    _is_populating = false;
}

std::optional<std::string> ConversationViewer::broken_pretty_text_error() const
{
    // An empty result has two meanings: the pretty text parses, or the pretty editor is not the
    // one on show.
    if (content_stack->currentIndex() != VIEW_TEXT || text_stack->currentWidget() != pretty_editor || !_raw_line) {
        return std::nullopt;
    }
    const json::ParseResult parsed = json::parse(exact_text(pretty_editor).toStdString());
    if (parsed.ok()) {
        return std::nullopt;
    }
    return strip_position_phrase(parsed.error->full_message());
}

void ConversationViewer::_on_text_mode_toggled(int id)
{
    const bool to_pretty = id == 1;
    const bool showing_pretty = text_stack->currentWidget() == pretty_editor;
    // The editor on show decides, not the radio button, so a repeated signal for the same mode
    // does nothing.
    if (to_pretty == showing_pretty) {
        return;
    }
    // Just the way from pretty to raw is guarded. It refuses broken JSON before _raw_line or the
    // saved setting has been touched.
    if (!to_pretty) {
        const json::ParseResult parsed = json::parse(exact_text(pretty_editor).toStdString());
        if (!parsed.ok()) {
            QMessageBox::warning(
                this, QStringLiteral("Cannot Switch to Raw Mode"),
                QStringLiteral("The JSON syntax in the Pretty editor is currently broken:\n\n%1\n\n"
                               "Switching to Raw mode now would permanently destroy the JSON escape sequences. "
                               "Please fix the syntax before switching.")
                    .arg(QString::fromStdString(strip_position_phrase(parsed.error->full_message()))));
            // The button must match the editor that stays on show. The blocker keeps this
            // correction from coming back as another switch.
            const QSignalBlocker block(text_mode_group);
            pretty_radio->setChecked(true);
            return;
        }
    }
    // The edits of the editor being left have to reach the raw line first, because the fill below
    // reads from there.
    if (_raw_line) {
        _sync_text_editor_to_raw(showing_pretty);
    }
    _settings->setValue(QStringLiteral("text_mode_pretty"), to_pretty ? QStringLiteral("true") : QStringLiteral("false"));
    _populate_raw_editor(to_pretty);
}

void ConversationViewer::_sync_text_editor_to_raw(bool from_pretty)
{
    if (!from_pretty) {
        _raw_line = raw_editor->line_text().toStdString();
        return;
    }
    // The pretty text is not taken as the line itself: it is merged with the reference line of the
    // last fill, which still has the original spelling.
    _raw_line = pretty_write_back(_pretty_reference_line, exact_text(pretty_editor).toStdString());
}

void ConversationViewer::_on_raw_text_changed()
{
    if (_is_populating) {
        return;
    }
    const bool from_pretty = text_stack->currentWidget() == pretty_editor;
    _sync_text_editor_to_raw(from_pretty);
    // Both sides are compared in compact form, and a missing text counts as empty. Taking an edit
    // back by hand therefore clears the dirty state again.
    _set_dirty(_original_raw_line.value_or(std::string()) != compactify_line(_raw_line.value_or(std::string())));
    const bool was_invalid = !_last_json_valid_state;
    const bool parses = _sync_validation_feedback();
    // Runs once, on the step from broken to valid: typing the last brace of {"a":1} gets the
    // editor refilled, further valid edits do not. The refill waits for the event loop, so the
    // text is not replaced within its own change signal.
    if (parses && was_invalid) {
        QTimer::singleShot(0, this, [this, from_pretty] { _refill_mended_editor(from_pretty); });
    }
    _last_json_valid_state = parses;
}

void ConversationViewer::_refill_mended_editor(bool pretty)
{
    // Another line may have been loaded between the scheduling and this call, perhaps one without
    // text.
    if (!_raw_line) {
        return;
    }
    // The editor in use gets the mended line in its own form again (the pretty form
    // re-indented). When it holds that text already, a fill would change nothing and
    // check the same line a second time: only the pretty form's reference moves on.
    QPlainTextEdit* editor = pretty ? pretty_editor : raw_editor;
    if (text_stack->currentWidget() == editor && (pretty == pretty_radio->isChecked())) {
        const QString text = QString::fromStdString(pretty ? prettify_line(*_raw_line) : *_raw_line);
        if (_editor_text(editor) == text) {
            if (pretty) {
                _pretty_reference_line = *_raw_line;
            }
            return;
        }
    }
    _populate_raw_editor(pretty);
}

QString ConversationViewer::_editor_text(const QPlainTextEdit* editor) const
{
    return editor == raw_editor ? raw_editor->line_text() : exact_text(editor);
}

void ConversationViewer::_populate_json_editor()
{
    if (!_raw_line) {
        return;
    }
    // Stays the same through all edits in the tree, until the page is loaded again; each change
    // from the page is written back against it.
    _json_reference_line = *_raw_line;
    _load_page(json_view, _build_json_editor_html(json_tab_document(*_raw_line)), QStringLiteral("json.html"));
}

QString ConversationViewer::_build_json_editor_html(const std::string& document) const
{
    // The selection is red so that a marked node stands out; the red character of a
    // failure inside a string value gets its own class.
    const QString style = QStringLiteral(R"CSS(.jse-main {
    --jse-selection-background-color: #ff0000 !important;
    --jse-selection-background-inactive-color: #ff000088 !important;
}
.validation-char-error {
    background-color: #ff0000 !important; color: #ffffff !important; font-weight: bold; padding: 0 1px;
    border-radius: 2px; box-shadow: 0 0 4px rgba(255, 0, 0, 0.5);
}
)CSS");
    // The placeholder stands where JSON.parse takes its argument, so the document must be filled
    // in as a string literal. Changes reach C++ as serialised JSON over the bridge; those made
    // before the channel is ready, or without a json value, are not sent. If the set-up fails, the
    // message replaces the body as plain text.
    const QString script = QStringLiteral(R"JS(window.addEventListener('error', function (e) {
    console.error('Window Error: ' + e.message + ' at ' + e.filename + ':' + e.lineno);
});
let bridge = null;
if (typeof QWebChannel === 'undefined') {
    console.error('Bridge Error: QWebChannel library not loaded!');
} else if (typeof qt !== 'undefined' && qt.webChannelTransport) {
    new QWebChannel(qt.webChannelTransport, function (channel) { bridge = channel.objects.bridge; });
}
try {
    const content = { json: JSON.parse(@document@) };
    window.editor = createJSONEditor({
        target: document.getElementById('editor_holder'),
        props: {
            content: content,
            mode: 'tree',
            mainMenuBar: false,
            navigationBar: false,
            statusBar: false,
            onChange: function (updated) {
                if (updated && updated.json !== undefined && bridge) {
                    try {
                        bridge.on_content_changed(JSON.stringify(updated.json));
                    } catch (err) {
                        console.error('Bridge update error:', err);
                    }
                }
            }
        }
    });
} catch (err) {
    console.error('Initialization Error:', err);
    const box = document.createElement('div');
    box.style.color = 'red';
    box.style.padding = '20px';
    box.textContent = 'Initialization Error: ' + (err && err.message ? err.message : String(err));
    document.body.replaceChildren(box);
}
)JS");
    return build_editor_page(_current_theme(), style, script, document);
}

void ConversationViewer::_on_json_content_changed(const QString& text)
{
    const std::string received = text.toStdString();
    // The page sends the document serialised by its own script, so the change is carried over to
    // the reference line where possible. If that gives nothing, the received text becomes the line
    // and counts as dirty without a comparison.
    if (std::optional<std::string> written = json_tab_write_back(_json_reference_line, received)) {
        _raw_line = std::move(*written);
        _set_dirty(_original_raw_line.value_or(std::string()) != compactify_line(*_raw_line));
    } else {
        _raw_line = received;
        _set_dirty(true);
    }
    _sync_validation_feedback();
}

void ConversationViewer::_reload_conversation_from_raw()
{
    if (!_raw_line) {
        return;
    }
    // Copied out before the record is replaced: emplace destroys the old record, and with it the
    // index it holds.
    std::optional<qint64> line_index = _current_line_index;
    if (!line_index && conversation) {
        line_index = conversation->line_index;
    }
    if (!line_index) {
        return;
    }
    const json::ParseResult parsed = json::parse(*_raw_line);
    // A broken line leaves the old record standing, so the chat still has something to draw.
    if (!parsed.ok()) {
        std::printf("Error reloading conversation from raw: %s\n", parsed.error->full_message().c_str());
        std::fflush(stdout);
        return;
    }
    // Without a cache there are no stored values to ask for, so 1.0 and 0.5 stand in.
    const double initial = file_cache ? file_cache->initial_incomplete_turn_count_value() : 1.0;
    const double final_value = file_cache ? file_cache->final_unfinished_turn_count_value() : 0.5;
    conversation.emplace(parsed.value, *line_index, *_raw_line, _role_config, initial, final_value);
}

}  // namespace kestrune
