#pragma once

// The panel above the chat page: a title with an Edit link, then either the rows (a
// conversation's root properties and the members of its "metadata", nested objects
// flattened into dot paths, every text shown as typed, never as markup) or the editor
// area (a web view holding the tree editor page, with Close, Save Metadata and Cancel).
// A "metadata" member that is not an object (a text, a number, an array) is shown whole
// as one row. A long value is folded to its first lines until the user unfolds it (see
// MetadataValue), so that the chat below keeps its room. The viewer owns the editing
// itself; this class only switches what is shown.

#include "json/json_value.h"

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>

#include <string>
#include <utility>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWebEngineView;

namespace kestrune {

class Conversation;
class MetadataValue;

class MetadataPanel : public QFrame {
    Q_OBJECT

public:
    explicit MetadataPanel(QWidget* parent = nullptr);

    // Places the page view in the editor area (above the three buttons).
    void set_editor_view(QWebEngineView* view);

    // Rebuilds the rows from the record; hides the panel when there is nothing to show.
    void populate_metadata_panel(const Conversation* conversation);

    // Dot path -> value, in member order; nested objects are replaced by their members
    // (an empty one gives nothing), every other value, arrays included, is kept whole.
    static std::vector<std::pair<std::string, json::Value>> _flatten_metadata(const json::Value& data,
                                                                              const std::string& prefix = {});

    // What the rows say, top to bottom: section titles as (title, "") and rows as
    // (path, value text), a folded value's text whole.
    QList<QPair<QString, QString>> shown_rows() const;
    // The value widgets of the rows, top to bottom.
    QList<MetadataValue*> values() const;

    // Rows hidden, editor area shown with Close only; the editor takes the panel's height.
    void show_editor();
    // After the first change in the editor: Close gives way to Save Metadata and Cancel.
    void show_save_buttons();
    bool is_editing() const;

    QGridLayout* grid = nullptr;
    QLabel* title_label = nullptr;
    QPushButton* edit_btn = nullptr;
    QScrollArea* rows_area = nullptr;
    QWidget* editor_area = nullptr;
    QWebEngineView* editor_view = nullptr;
    QPushButton* close_btn = nullptr;
    QPushButton* save_metadata_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

Q_SIGNALS:
    // A value was folded or unfolded: the rows' height changed.
    void rows_resized();

private:
    void _build_editor_area();
    void _show_rows_area();

    void clear_rows();
    void add_section(const QString& title, int top_margin);
    void add_row(const std::string& path, const json::Value& value);

    QVBoxLayout* _layout = nullptr;
    QVBoxLayout* _editor_layout = nullptr;
    QWidget* _grid_widget = nullptr;
    int _next_row = 0;
};

}  // namespace kestrune
