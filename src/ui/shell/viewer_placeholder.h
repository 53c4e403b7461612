#pragma once

// Single Conversation Mode page until the conversation viewer takes its place: shows the
// open line's text read-only, with back, previous and next navigation. It has the
// viewer's signals and the operations the main window calls on it.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrune {

class BaseValidator;
class Conversation;
class FileCache;
struct Theme;

class ViewerPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit ViewerPlaceholder(QWidget* parent = nullptr);

    void set_conversation(const std::optional<Conversation>& conversation, std::shared_ptr<FileCache> file_cache,
                          qint64 line_index, const std::vector<std::shared_ptr<BaseValidator>>& validators);
    void update_nav_labels();
    void apply_theme(const Theme& theme);

    bool is_dirty() const { return _dirty; }
    // Drops the edits: the line is read again from the file.
    void commit_dirty();
    void on_revert_clicked() { commit_dirty(); }
    // Marks the page edited or not; announces the change.
    void set_dirty(bool dirty);

    std::set<std::string> highlighted_vids;
    QLabel* title_label = nullptr;
    QPlainTextEdit* text_view = nullptr;
    QPushButton* back_button = nullptr;
    QPushButton* prev_button = nullptr;
    QPushButton* next_button = nullptr;

Q_SIGNALS:
    void back_requested();
    void prev_requested();
    void next_requested();
    void jump_requested(int index_1based);
    void dirty_state_changed(bool is_dirty);
    void save_requested();
    void revert_requested();

private:
    void show_line();

    std::shared_ptr<FileCache> _file_cache;
    qint64 _line_index = -1;
    bool _dirty = false;
};

}  // namespace kestrune
