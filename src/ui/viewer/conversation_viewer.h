#pragma once

// Single Conversation Mode: one line of the open dataset shown as a chat page, as text
// (raw or pretty-printed) and as a JSON tree, with navigation, find and a page bridge
// shared by the viewer's three web pages.

#include "model/conversation_model_conversation.h"
#include "model/conversation_model_roles.h"
#include "viewer/chat_renderer.h"
#include "viewer/raw_line_edit.h"

#include <QList>
#include <QTabBar>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QButtonGroup;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSettings;
class QSplitter;
class QStackedWidget;
class QTemporaryDir;
class QWebChannel;
class QWebEngineView;

namespace kestrune {

class BaseValidator;
class ConversationBridge;
struct EditContext;
struct EditResult;
class FileCache;
class JsonHighlighter;
class MetadataPanel;
class ThemeManager;
struct Theme;

class ConversationViewer : public QWidget {
    Q_OBJECT

public:
    static constexpr int VIEW_CHAT = 0;
    static constexpr int VIEW_TEXT = 1;
    static constexpr int VIEW_JSON = 2;
    static inline const QString VALIDATION_ERROR_STYLE = QStringLiteral(
        "background-color: #ff0000; color: white; font-weight: bold; border-radius: 2px; padding: 0 1px;");

    explicit ConversationViewer(ThemeManager* theme_manager, QWidget* parent = nullptr);
    ~ConversationViewer() override;

    void set_conversation(const std::optional<Conversation>& conversation, std::shared_ptr<FileCache> file_cache,
                          std::optional<qint64> line_index = std::nullopt,
                          const std::optional<std::vector<std::shared_ptr<BaseValidator>>>& validators = std::nullopt);
    void render_chat();
    void update_nav_labels();
    void apply_theme(const Theme& theme);

    bool is_dirty() const { return _is_dirty; }
    // Applies what the chat page's open inline editors hold, as their Ok buttons do, so
    // that a save takes along what was typed in them. False when an editor's text is
    // refused (its warning shown, the editor left open) or the page does not answer.
    bool commit_inline_editors();
    // Sets or clears the unsaved-changes state: Save and Revert show while it is set;
    // dirty_state_changed is emitted on every call.
    void set_dirty(bool dirty) { _set_dirty(dirty); }
    // Forgets the edits: the line is read again from the file and shown.
    void commit_dirty();
    void on_revert_clicked();
    std::optional<std::string> get_raw_line() const { return _raw_line; }
    // The parser's message when the Pretty-print editor is the one in use and its text
    // does not parse: such a text cannot be written back faithfully, so it is not saved.
    std::optional<std::string> broken_pretty_text_error() const;
    void _apply_tab_restrictions(const std::shared_ptr<FileCache>& file_cache, std::optional<qint64> line_index);
    // Reparses the line text; tells whether it is JSON (true without a file).
    bool _sync_validation_feedback();
    const std::string& last_failing_path() const { return _last_failing_path; }
    std::int64_t last_failing_offset() const { return _last_failing_offset; }

    // "[JS {level}] {source}:{line} >> {message}"
    static QString format_console_line(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line_number, const QString& source_id);

    // Read and driven by the main window.
    std::optional<Conversation> conversation;
    std::shared_ptr<FileCache> file_cache;
    std::optional<qint64> _current_line_index;
    std::vector<std::shared_ptr<BaseValidator>> validators;
    std::set<std::string> highlighted_vids;
    RoleConfig _role_config = DEFAULT_ROLE_CONFIG;
    bool _metadata_height_manually_set = false;
    std::optional<QList<int>> _pre_edit_splitter_sizes;
    QTabBar* view_tab_bar = nullptr;
    QSplitter* splitter = nullptr;

    // Widgets, public for the tests and the window.
    QPushButton* back_btn = nullptr;
    QPushButton* prev_btn = nullptr;
    QPushButton* next_btn = nullptr;
    QLineEdit* index_input = nullptr;
    QLabel* total_label = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* revert_btn = nullptr;
    QLineEdit* search_input = nullptr;
    QLabel* filename_label = nullptr;
    QFrame* validation_banner = nullptr;
    QLabel* banner_label = nullptr;
    QLabel* error_label = nullptr;
    QStackedWidget* content_stack = nullptr;
    MetadataPanel* metadata_panel = nullptr;
    QWebEngineView* chat_view = nullptr;
    QWebEngineView* json_view = nullptr;
    QWebEngineView* metadata_editor_view = nullptr;
    QRadioButton* raw_radio = nullptr;
    QRadioButton* pretty_radio = nullptr;
    QButtonGroup* text_mode_group = nullptr;
    QStackedWidget* text_stack = nullptr;
    RawLineEdit* raw_editor = nullptr;
    QPlainTextEdit* pretty_editor = nullptr;
    JsonHighlighter* highlighter = nullptr;
    ConversationBridge* bridge = nullptr;
    QWebChannel* channel = nullptr;

Q_SIGNALS:
    void back_requested();
    void prev_requested();
    void next_requested();
    void jump_requested(int index_1based);
    void save_requested();
    void revert_requested();
    void dirty_state_changed(bool is_dirty);

public Q_SLOTS:
    void _on_delete_turn(int turn_index);
    void _on_delete_message(int msg_index);
    void _on_add_turn(int position);
    void _on_add_system(int position);
    void _on_edit_message(int msg_index);
    void _on_edit_json(int msg_index);
    bool _on_inline_save(int msg_index, const QString& text);
    void _on_inline_cancel(int msg_index);
    void on_view_changed(int index);
    void on_index_submitted();
    void on_save_clicked();
    void search_in_chat(const QString& text);

    // Metadata panel (conversation_viewer_metadata.cpp).
    // Rows rebuilt from the shown record; the height follows 250 ms later.
    void populate_metadata_panel();
    void _adjust_metadata_panel_height();
    void _on_splitter_moved(int pos, int index);
    void edit_metadata();
    void _on_metadata_changed();
    void _on_metadata_save(const QString& text);
    void _on_metadata_cancel();

public:
    // The tree editor page for the metadata panel, holding `document` (JSON text).
    QString _build_metadata_editor_html(const std::string& document) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _build_layout();
    QWidget* _build_text_page();
    QWebEngineView* _make_web_view(QWidget* parent);
    void _build_metadata_panel();
    void _restore_pre_edit_splitter_sizes();
    void _on_console_message(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message,
                             int line_number, const QString& source_id);
    // Loads a generated page with the resource folder as its base location.
    void _load_page(QWebEngineView* view, const QString& html, const QString& file_name);
    void _set_dirty(bool dirty);
    void _refresh_text_marks();

    // Editing from the chat page (conversation_viewer_edit.cpp).
    void _connect_edit_handlers();
    EditContext _edit_context() const;
    // Takes an edit's new line text: record rebuilt, dirty, chat rendered. A refusal
    // changes nothing (and is shown when `warn` is set).
    bool _apply_edit(const EditResult& result, bool warn);
    void _mark_dirty();

    // Validation display.
    void _update_validation_ui(const std::shared_ptr<FileCache>& file_cache, std::optional<qint64> line_index,
                               const std::vector<std::string>& failing_ids);
    void _clear_all_validation_markers();
    void _highlight_error_at_path(const std::string& path, std::int64_t offset);
    void _highlight_chat_mode(const std::string& path);
    void _highlight_json_mode(const std::string& path);
    // `editor_text`, when given, is the editor's current text (saves reading it again).
    void _apply_error_mark_to_editor(QPlainTextEdit* editor, std::int64_t position,
                                     const QString* editor_text = nullptr);
    // Shows the editor's error mark, after its find marks when `with_find` is set.
    void _apply_editor_selections(QPlainTextEdit* editor, bool with_find);
    // The text of a TEXT tab editor as the user sees it (the raw editor's pieces joined).
    QString _editor_text(const QPlainTextEdit* editor) const;

    // TEXT tab.
    void _populate_raw_editor(std::optional<bool> pretty = std::nullopt);
    void _on_text_mode_toggled(int id);
    void _sync_text_editor_to_raw(bool from_pretty);
    void _on_raw_text_changed();
    // After an edit made the line parse again: the editor in use filled with it anew.
    void _refill_mended_editor(bool pretty);
    // JSON tab.
    void _populate_json_editor();
    QString _build_json_editor_html(const std::string& document) const;
    void _on_json_content_changed(const QString& text);
    void _reload_conversation_from_raw();
    void _on_chat_loaded(bool ok);
    void _on_json_loaded(bool ok);
    void _apply_editor_theme_class(QWebEngineView* view);
    // The theme last applied, else the theme manager's.
    const Theme& _current_theme() const;

    ThemeManager* theme_manager = nullptr;
    const Theme* _theme = nullptr;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<QTemporaryDir> _page_dir;
    std::optional<std::string> _raw_line;
    std::optional<std::string> _original_raw_line;
    std::string _pretty_reference_line;
    std::string _json_reference_line;
    bool _is_dirty = false;
    // Messages whose open inline editor is the JSON one (its Ok sets the message from JSON).
    std::set<int> _inline_json_editor;
    // Whether an inline editor may be open in the chat page (it is the page that knows).
    bool _inline_editor_opened = false;
    bool _is_populating = false;
    bool _last_json_valid_state = true;
    std::string _last_failing_path;
    std::int64_t _last_failing_offset = -1;
    QList<QTextEdit::ExtraSelection> _raw_search_marks;
    QList<QTextEdit::ExtraSelection> _pretty_search_marks;
    QList<QTextEdit::ExtraSelection> _raw_error_marks;
    QList<QTextEdit::ExtraSelection> _pretty_error_marks;
};

}  // namespace kestrune
