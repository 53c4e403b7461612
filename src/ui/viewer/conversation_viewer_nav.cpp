// Loading a line, switching views, rendering the chat, navigation, keys, find, dirty
// state and theming of the conversation viewer.

#include "viewer/conversation_viewer.h"

#include "files/file_cache.h"
#include "json/json_reader.h"
#include "model/conversation_model_layout.h"
#include "theme/theme_manager.h"
#include "validation/validators.h"
#include "viewer/json_highlighter.h"
#include "viewer/line_number_validator.h"
#include "viewer/json_text_forms.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QWebEngineView>

namespace kestrune {

// Keeps one line of a cached file on show in several views that share its raw text, its record and
// a dirty flag. set_conversation replaces that state and fills the view that is open.
// on_view_changed fills a view when it is opened, and rebuilds the record from the raw text before
// drawing the chat, so that edits made elsewhere show up there. Stepping, jumping and saving are
// merely signalled. commit_dirty takes the cache's text as the new baseline, so the cache must
// hold the saved line before it is called.
void ConversationViewer::set_conversation(const std::optional<Conversation>& conversation_,
                                          std::shared_ptr<FileCache> file_cache_, std::optional<qint64> line_index,
                                          const std::optional<std::vector<std::shared_ptr<BaseValidator>>>& validators_)
{
    conversation = conversation_;
    file_cache = std::move(file_cache_);
    // With no validators given the earlier ones stay in force; an empty list replaces them and
    // leaves just the built-in JSON check.
    if (validators_) {
        validators = *validators_;
    }
    _role_config = file_cache ? file_cache->role_config() : DEFAULT_ROLE_CONFIG;
    // An explicit index wins over the record's own, so a line without a record can still be shown
    // as text. A negative index counts as none given.
    if (line_index && *line_index >= 0) {
        _current_line_index = line_index;
    } else if (conversation) {
        _current_line_index = conversation->line_index;
    } else {
        _current_line_index.reset();
    }
    // Both texts are dropped first: if the cache has no such line, nothing of the previous one may
    // be left behind.
    _raw_line.reset();
    _original_raw_line.reset();
    if (file_cache && _current_line_index) {
        _raw_line = file_cache->read_raw_line(*_current_line_index);
        if (_raw_line) {
            // The baseline is kept compact because _on_raw_text_changed compacts the edited line
            // before it compares the two.
            _original_raw_line = compactify_line(*_raw_line);
        }
    }
    // Forgotten before anything is drawn, or render_chat could mark the previous line's failure in
    // the new chat.
    _last_failing_path.clear();
    _last_failing_offset = -1;
    _last_json_valid_state = true;
    _set_dirty(false);

    update_nav_labels();
    _sync_validation_feedback();
    // Must follow the live check: it opens the tabs again and closes them by the registry's
    // verdicts, which replace the live result on load.
    _apply_tab_restrictions(file_cache, _current_line_index);
    populate_metadata_panel();

    // Read after the restrictions, which may have moved the tab bar to the text view.
    const int page = content_stack->currentIndex();
    if (page == VIEW_CHAT) {
        if (conversation) {
            render_chat();
        } else {
            view_tab_bar->setCurrentIndex(VIEW_TEXT);
        }
    } else if (page == VIEW_JSON) {
        if (conversation) {
            _populate_json_editor();
        } else {
            view_tab_bar->setCurrentIndex(VIEW_TEXT);
        }
    } else {
        _populate_raw_editor();
    }
    search_input->clear();
}

void ConversationViewer::on_view_changed(int index)
{
    // Qt reports -1 when no tab is current; such an index leaves the page as it is.
    if (index < 0 || index > VIEW_JSON) {
        return;
    }
    content_stack->setCurrentIndex(index);
    if (index == VIEW_TEXT) {
        _populate_raw_editor();
    } else if (index == VIEW_JSON) {
        _populate_json_editor();
    }
    _sync_validation_feedback();
    if (index == VIEW_CHAT) {
        // The record must be rebuilt before the chat and the metadata panel read it. If the raw
        // line does not parse, the old record stays and is drawn instead.
        _reload_conversation_from_raw();
        render_chat();
        populate_metadata_panel();
    }
    // Filling an editor can replace the text under the find marks, so the search runs again over
    // what is there now.
    search_in_chat(search_input->text());
}

void ConversationViewer::render_chat()
{
    // The page is made anew, without the editors it had open.
    _inline_editor_opened = false;
    if (!conversation) {
        chat_view->setHtml(QStringLiteral("<html><body></body></html>"));
        return;
    }
    FailureMap failures;
    // The list holds one failure at most, the leading one, and stays empty when the path does not
    // point into the messages.
    if (is_messages_path(_last_failing_path)) {
        failures.push_back({_last_failing_path, FailureRecord{_last_failing_path, _last_failing_offset}});
    }
    const Theme& theme = _current_theme();
    _load_page(chat_view, ChatRenderer::get_html(*conversation, theme, &failures, &_role_config),
               QStringLiteral("chat.html"));
}

void ConversationViewer::_on_chat_loaded(bool ok)
{
    if (ok) {
        // Marks are set by script inside the page and are lost with it, so the check runs again
        // once the new page has loaded.
        _sync_validation_feedback();
    }
    // The search field is read when the timer fires, so text typed or cleared meanwhile counts.
    // The timer is bound to this viewer and does not fire after its destruction.
    QTimer::singleShot(100, this, [this] {
        if (!search_input->text().isEmpty()) {
            chat_view->findText(search_input->text());
        }
    });
}

void ConversationViewer::_on_json_loaded(bool ok)
{
    if (ok) {
        _sync_validation_feedback();
    }
    QTimer::singleShot(200, this, [this] {
        if (!search_input->text().isEmpty()) {
            json_view->findText(search_input->text());
        }
    });
}

void ConversationViewer::update_nav_labels()
{
    if (!file_cache) {
        index_input->setText(QStringLiteral("0"));
        total_label->setText(QStringLiteral("/ 0"));
        index_input->setEnabled(false);
        prev_btn->setEnabled(false);
        next_btn->setEnabled(false);
        filename_label->setText(QStringLiteral("No file loaded"));
        return;
    }
    if (!_current_line_index) {
        filename_label->setText(QStringLiteral("No file loaded"));
        return;
    }
    // The index counts from 0, the display from 1. With 5 lines, index 0 shows 1 and disables the
    // previous button; index 4 shows 5 and disables the next one.
    const qint64 n = *_current_line_index + 1;
    const qint64 total = file_cache->line_count();
    index_input->setEnabled(true);
    // validator() returns a const pointer, yet its limit has to follow the line count. With
    // another kind of validator, or none, the cast gives null and the step is skipped.
    if (auto* validator = qobject_cast<LineNumberValidator*>(const_cast<QValidator*>(index_input->validator()))) {
        validator->set_top(total);
    }
    index_input->setText(QString::number(n));
    total_label->setText(QStringLiteral("/ ") + QString::number(total));
    prev_btn->setEnabled(n > 1);
    next_btn->setEnabled(n < total);
    filename_label->setText(QString::fromStdString(file_cache->filename()) + QStringLiteral(" - conversation #")
                            + QString::number(n));
}

void ConversationViewer::on_index_submitted()
{
    bool ok = false;
    // The number is sent on as typed, counted from 1 and not checked against the line count. Empty
    // text, letters or a value too large for an int fail the conversion, and the field goes back
    // to the current line.
    const int number = index_input->text().trimmed().toInt(&ok);
    if (ok) {
        Q_EMIT jump_requested(number);
        return;
    }
    if (conversation) {
        index_input->setText(QString::number(conversation->line_index + 1));
    } else if (_current_line_index) {
        index_input->setText(QString::number(*_current_line_index + 1));
    }
}

void ConversationViewer::keyPressEvent(QKeyEvent* event)
{
    // In the search field the arrow keys must move the text cursor. A key that another focused
    // child uses up does not reach this handler at all.
    if (!search_input->hasFocus()) {
        if (event->key() == Qt::Key_Left) {
            Q_EMIT prev_requested();
            return;
        }
        if (event->key() == Qt::Key_Right) {
            Q_EMIT next_requested();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void ConversationViewer::search_in_chat(const QString& text)
{
    _raw_search_marks.clear();
    _pretty_search_marks.clear();
    if (text.isEmpty()) {
        chat_view->findText(QString());
        json_view->findText(QString());
        _refresh_text_marks();
        _sync_validation_feedback();
        return;
    }
    chat_view->findText(text);
    QTextCharFormat format;
    format.setBackground(QColor(QStringLiteral("#ffff00")));
    format.setForeground(QColor(QStringLiteral("#000000")));
    const auto mark_all = [&text, &format](QPlainTextEdit* editor, QList<QTextEdit::ExtraSelection>& marks) {
        QTextCursor cursor(editor->document());
        while (true) {
            // Each search starts at the end of the previous hit's selection, so the loop moves on;
            // a null cursor means no further hit.
            cursor = editor->document()->find(text, cursor);
            if (cursor.isNull()) {
                break;
            }
            QTextEdit::ExtraSelection mark;
            mark.cursor = cursor;
            mark.format = format;
            marks.append(mark);
        }
    };
    // The raw editor's pieces are searched as the one line they are, so that a hit may
    // run across a cut; the same matches as the document's own find (case ignored, a
    // no-break space read as a space, one after another without overlap).
    QString line = raw_editor->line_text();
    // One character replaces one character, so the offsets found below still fit the editor's
    // line.
    line.replace(QChar::Nbsp, QLatin1Char(' '));
    const LinePositions positions = raw_editor->positions();
    // Stepping by the length of the search text keeps hits apart: "aa" in "aaaa" is found at 0 and
    // 2. An empty text would loop forever, but it has returned above.
    for (qsizetype at = line.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
         at = line.indexOf(text, at + text.size(), Qt::CaseInsensitive)) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(raw_editor->document());
        mark.cursor.setPosition(positions.document_position(static_cast<int>(at)));
        mark.cursor.setPosition(positions.document_position(static_cast<int>(at + text.size()), true),
                                QTextCursor::KeepAnchor);
        mark.format = format;
        _raw_search_marks.append(mark);
    }
    mark_all(pretty_editor, _pretty_search_marks);
    _refresh_text_marks();
    json_view->findText(text);
}

void ConversationViewer::_refresh_text_marks()
{
    _apply_editor_selections(raw_editor, true);
    _apply_editor_selections(pretty_editor, true);
}

void ConversationViewer::_set_dirty(bool dirty)
{
    _is_dirty = dirty;
    save_btn->setVisible(dirty);
    revert_btn->setVisible(dirty);
    // Sent on every call, even when the state stays the same, so receivers must cope with repeats.
    Q_EMIT dirty_state_changed(dirty);
}

void ConversationViewer::on_save_clicked()
{
    Q_EMIT save_requested();
}

void ConversationViewer::on_revert_clicked()
{
    if (!file_cache || !_current_line_index) {
        return;
    }
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Confirm Revert"),
        QStringLiteral("Are you sure you want to discard all changes to this conversation?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        return;
    }
    const std::optional<std::string> line = file_cache->read_raw_line(*_current_line_index);
    // If the cache has no text for the line, the edits stay as they are.
    if (line && !line->empty()) {
        set_conversation(file_cache->load_conversation(*_current_line_index), file_cache, _current_line_index);
    }
}

void ConversationViewer::commit_dirty()
{
    _set_dirty(false);
    if (file_cache && _current_line_index) {
        const std::optional<std::string> line = file_cache->read_raw_line(*_current_line_index);
        if (line && !line->empty()) {
            _raw_line = *line;
            _original_raw_line = compactify_line(*line);
            if (conversation) {
                if (std::optional<Conversation> rebuilt = Conversation::from_json(
                        *line, *_current_line_index, file_cache->role_config(),
                        file_cache->initial_incomplete_turn_count_value(),
                        file_cache->final_unfinished_turn_count_value())) {
                    conversation = std::move(rebuilt);
                } else {
                    // A saved line that makes no record leaves the old one in use, with its
                    // original data emptied since it no longer matches the line.
                    conversation->original_raw_data = json::Value();
                }
            }
        }
    }
    Q_EMIT dirty_state_changed(false);
    render_chat();
    if (content_stack->currentIndex() == VIEW_TEXT) {
        _populate_raw_editor();
    }
}

void ConversationViewer::apply_theme(const Theme& theme)
{
    // Restyling and rehighlighting can make the editors report a text change, which must not be
    // taken for an edit.
    const QSignalBlocker block_raw(raw_editor);
    const QSignalBlocker block_pretty(pretty_editor);
    // Only the address is kept, so the theme must outlive its use here.
    _theme = &theme;
    setStyleSheet(theme.qss);
    render_chat();
    // The class is switched inside the loaded page; a reload would lose the tree's state.
    _apply_editor_theme_class(json_view);
    _apply_editor_theme_class(metadata_editor_view);
    highlighter->set_style(theme.is_dark() ? JsonHighlighter::STYLE_DARK : JsonHighlighter::STYLE_LIGHT);
    highlighter->rehighlight();
}

const Theme& ConversationViewer::_current_theme() const
{
    // The theme applied last comes first, then the manager's, then the light one.
    if (_theme != nullptr) {
        return *_theme;
    }
    return theme_manager != nullptr ? theme_manager->get_theme() : LightTheme;
}

void ConversationViewer::_apply_editor_theme_class(QWebEngineView* view)
{
    const bool dark = _current_theme().is_dark();
    view->page()->runJavaScript(
        QStringLiteral("(function () { var holder = document.getElementById('editor_holder'); "
                       "if (holder) { holder.classList.toggle('jse-theme-dark', %1); } })();")
            .arg(dark ? QStringLiteral("true") : QStringLiteral("false")));
}

}  // namespace kestrune
