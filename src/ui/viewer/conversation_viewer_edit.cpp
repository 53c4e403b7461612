// Editing from the chat page: the bridge's requests (delete, add, inline editors) turned
// into the core's editing operations on the line text, and the dirty state they leave.
// Every index that arrives from the page is checked before it is used.

#include "viewer/conversation_viewer.h"

#include "files/file_cache.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "model/conversation_editing.h"
#include "model/conversation_model_layout.h"
#include "model/conversation_model_turns.h"
#include "theme/theme_manager.h"
#include "viewer/conversation_bridge.h"
#include "viewer/inline_editor_scripts.h"
#include "viewer/json_text_forms.h"

#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QStackedWidget>
#include <QWebEngineView>

#include <memory>

namespace kestrune {

namespace {

// How long a save waits for the chat page to tell what its open editors hold.
constexpr int kInlineEditorAnswerMs = 5000;

// Holds for 0 up to one less than the message count, and fails when no conversation is loaded. The
// sign is tested before the cast, since -1 cast to std::size_t would turn into a huge number.
bool valid_message_index(const std::optional<Conversation>& conversation, int index)
{
    return conversation && index >= 0 && static_cast<std::size_t>(index) < conversation->messages.size();
}

// No is the default button, so pressing Enter straight away deletes nothing.
bool confirm(QWidget* parent, const QString& question)
{
    return QMessageBox::question(parent, QStringLiteral("Confirm Delete"), question,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

// The bridge must exist before this runs, as each connection takes it as the sender.
void ConversationViewer::_connect_edit_handlers()
{
    connect(bridge, &ConversationBridge::delete_turn_requested, this, &ConversationViewer::_on_delete_turn);
    connect(bridge, &ConversationBridge::delete_msg_requested, this, &ConversationViewer::_on_delete_message);
    connect(bridge, &ConversationBridge::add_turn_requested, this, &ConversationViewer::_on_add_turn);
    connect(bridge, &ConversationBridge::add_system_requested, this, &ConversationViewer::_on_add_system);
    connect(bridge, &ConversationBridge::edit_msg_requested, this, &ConversationViewer::_on_edit_message);
    connect(bridge, &ConversationBridge::edit_json_requested, this, &ConversationViewer::_on_edit_json);
    connect(bridge, &ConversationBridge::inline_save_requested, this, &ConversationViewer::_on_inline_save);
    connect(bridge, &ConversationBridge::inline_cancel_requested, this, &ConversationViewer::_on_inline_cancel);
}

// Gathers what the editing operations need besides the line text. Without a file cache the two
// turn counts keep the defaults of EditContext.
EditContext ConversationViewer::_edit_context() const
{
    EditContext context;
    context.role_config = _role_config;
    if (file_cache) {
        context.initial_incomplete = file_cache->initial_incomplete_turn_count_value();
        context.final_unfinished = file_cache->final_unfinished_turn_count_value();
    }
    // The viewer's own line index wins; the record's index is used only when none is set.
    if (_current_line_index) {
        context.line_index = *_current_line_index;
    } else if (conversation) {
        context.line_index = conversation->line_index;
    }
    return context;
}

// Shared last step of the turn, system message and metadata edits. The new line is stored first
// because the record is rebuilt from it, and the chat is drawn last so that it shows the rebuilt
// record.
bool ConversationViewer::_apply_edit(const EditResult& result, bool warn)
{
    if (!result.ok()) {
        if (warn) {
            QMessageBox::warning(this, QString::fromStdString(result.refusal_title),
                                 QString::fromStdString(result.refusal));
        }
        return false;
    }
    _raw_line = *result.line;
    _reload_conversation_from_raw();
    _mark_dirty();
    render_chat();
    return true;
}

void ConversationViewer::_on_delete_turn(int turn_index)
{
    if (!conversation || !_raw_line) {
        return;
    }
    // Worked out before asking, so a stale or forged index never opens a box.
    const EditResult result = delete_turn(*_raw_line, turn_index, _edit_context());
    if (!result.ok() || !confirm(this, QStringLiteral("Are you sure you want to delete this entire turn?"))) {
        return;
    }
    // The result is already known to be good here, so there is no refusal to warn about.
    _apply_edit(result, false);
}

void ConversationViewer::_on_delete_message(int msg_index)
{
    if (!valid_message_index(conversation, msg_index) || !_raw_line) {
        return;
    }
    const EditResult result = delete_system_message(*_raw_line, msg_index, _edit_context());
    if (!result.ok() || !confirm(this, QStringLiteral("Are you sure you want to delete this message?"))) {
        return;
    }
    _apply_edit(result, false);
}

// The position is passed on unchecked by this method; if add_turn refuses it, _apply_edit returns
// without a message and the line stays as it was.
void ConversationViewer::_on_add_turn(int position)
{
    if (conversation && _raw_line) {
        _apply_edit(add_turn(*_raw_line, position, _edit_context()), false);
    }
}

void ConversationViewer::_on_add_system(int position)
{
    if (conversation && _raw_line) {
        _apply_edit(add_system_message(*_raw_line, position, _edit_context()), false);
    }
}

// Picks the editor for a message: structured messages and content that parses as JSON go to the
// JSON editor, the rest opens as text, with an error position where one is known.
void ConversationViewer::_on_edit_message(int msg_index)
{
    if (!valid_message_index(conversation, msg_index)) {
        return;
    }
    const MessageObject& message = conversation->messages[static_cast<std::size_t>(msg_index)];
    if (is_structured_message(message) || parse_json_text(message.content).has_value()) {
        _on_edit_json(msg_index);
        return;
    }
    std::string display = message.content;
    std::int64_t error_pos = -1;
    // The conditional yields a temporary string, which the const reference keeps alive until the
    // method returns.
    const std::string& line = conversation->raw_line ? *conversation->raw_line : std::string();
    // Content that parses has already left for the JSON editor, so this is JSON-like text that is
    // broken. It is shown as it is written in the line, and the message's own error offset goes
    // with it.
    if (utf8::looks_like_json(message.content) && message.source_start && !line.empty()) {
        const auto start = static_cast<std::size_t>(*message.source_start);
        const auto end = static_cast<std::size_t>(message.source_end.value_or(*message.source_start));
        // The source offsets are converted because substr counts bytes: a character of several
        // bytes earlier in the line would otherwise shift the slice.
        const std::size_t begin_byte = utf8::byte_offset_of(line, start);
        display = line.substr(begin_byte, utf8::byte_offset_of(line, end) - begin_byte);
        error_pos = message.raw_error_offset;
    } else if (!_last_failing_path.empty() && match_validation_path(_last_failing_path, msg_index)) {
        error_pos = _last_failing_offset;
    }
    // A mark left by an earlier JSON editor would make _on_inline_save read this plain text as
    // JSON.
    _inline_json_editor.erase(msg_index);
    _inline_editor_opened = true;
    chat_view->page()->runJavaScript(inline_text_editor_script(msg_index, display, error_pos));
}

// A structured message is edited whole. Otherwise the value is the content itself when it isn't a
// string, else the content text parsed as JSON, else an empty object: the text hello does not
// parse, so its editor starts with {}.
void ConversationViewer::_on_edit_json(int msg_index)
{
    if (!valid_message_index(conversation, msg_index)) {
        return;
    }
    const MessageObject& message = conversation->messages[static_cast<std::size_t>(msg_index)];
    json::Value value;
    if (is_structured_message(message)) {
        value = message.raw_dict;
    } else {
        const json::Value* content = message.raw_dict.is_object() ? message.raw_dict.find(message.content_key) : nullptr;
        if (content != nullptr && !content->is_string()) {
            value = *content;
        } else {
            value = json::try_parse(message.content).value_or(json::Value(json::Object{}));
        }
    }
    // This mark sends the later Ok to set_message_json instead of set_message_text.
    _inline_json_editor.insert(msg_index);
    _inline_editor_opened = true;
    chat_view->page()->runJavaScript(
        inline_json_editor_script(msg_index, json::to_inline(value), _current_theme().is_dark()));
}

// Serves both the page's Ok button and commit_inline_editors, which stops at the first false.
bool ConversationViewer::_on_inline_save(int msg_index, const QString& text)
{
    if (!valid_message_index(conversation, msg_index) || !_raw_line) {
        return false;
    }
    const std::string typed = text.toStdString();
    const bool from_json_editor = _inline_json_editor.contains(msg_index);
    const EditResult result = from_json_editor ? set_message_json(*_raw_line, msg_index, typed, _edit_context())
                                               : set_message_text(*_raw_line, msg_index, typed, _edit_context());
    if (!result.ok()) {
        QMessageBox::warning(this, QString::fromStdString(result.refusal_title), QString::fromStdString(result.refusal));
        return false;
    }
    // Erased only on success: after a refusal the mark stays, so a second try is still read as
    // JSON.
    _inline_json_editor.erase(msg_index);
    _raw_line = *result.line;
    _reload_conversation_from_raw();
    // Called even when already dirty, so dirty_state_changed goes out on each inline save, unlike
    // in _mark_dirty.
    _set_dirty(true);
    render_chat();
    return true;
}

bool ConversationViewer::commit_inline_editors()
{
    if (!_inline_editor_opened || !conversation) {
        return true;
    }
    // The answer may come after the wait gave up: it then finds no loop to end.
    struct PageAnswer {
        QVariant value;
        bool answered = false;
        QPointer<QEventLoop> loop;
    };
    // The callback holds its own share of the answer, so a late reply still has valid memory to
    // write to.
    const auto answer = std::make_shared<PageAnswer>();
    QEventLoop loop;
    answer->loop = &loop;
    chat_view->page()->runJavaScript(open_inline_editor_values_script(), [answer](const QVariant& result) {
        answer->value = result;
        answer->answered = true;
        if (answer->loop) {
            answer->loop->quit();
        }
    });
    // With the loop as its context, the timer cannot fire once this method has returned and the
    // loop is gone.
    QTimer::singleShot(kInlineEditorAnswerMs, &loop, &QEventLoop::quit);
    // A quit that comes before exec has no effect, so entering the loop with the answer already in
    // would wait out the full 5000 ms.
    if (!answer->answered) {
        // Only the page's answer is waited for: no key or click acts meanwhile.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!answer->answered) {
        QMessageBox::warning(this, QStringLiteral("Save Failed"),
                             QStringLiteral("The text of the open editor could not be read from the chat view. "
                                            "Click its Ok button, then save again."));
        return false;
    }
    // One message after another, each applied to the line as the one before left it.
    for (const QVariant& entry : answer->value.toList()) {
        const QVariantList pair = entry.toList();
        // Each entry has to be a message index and its text. On a false return, entries applied
        // earlier stay in the line.
        if (pair.size() != 2 || !_on_inline_save(pair[0].toInt(), pair[1].toString())) {
            return false;
        }
    }
    // Cleared only when all entries went in; after a failure the next call asks the page again.
    _inline_editor_opened = false;
    return true;
}

// The line is untouched; drawing the chat again from the record drops what was typed.
void ConversationViewer::_on_inline_cancel(int msg_index)
{
    _inline_json_editor.erase(msg_index);
    render_chat();
}

// Signals only the change from clean to dirty. The text editor is refilled on every call while its
// tab is showing, as it would otherwise keep the line from before the edit.
void ConversationViewer::_mark_dirty()
{
    if (!_is_dirty) {
        _set_dirty(true);
    }
    if (content_stack->currentIndex() == VIEW_TEXT) {
        _populate_raw_editor();
    }
}

}  // namespace kestrune
