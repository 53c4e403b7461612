/*
 * Shows a conversation's metadata as key and value rows in a scrolling grid, and puts an editor
 * area in the grid's place while editing. populate_metadata_panel rebuilds the rows from nothing:
 * nested objects are flattened into dotted paths, and each row is added at _next_row, the write
 * position that clear_rows resets. The editing state is not stored but read from the editor area's
 * hidden flag, so the two areas must be swapped together. shown_rows and values read the content
 * back from the grid itself.
 */
#include "viewer/metadata_panel.h"

#include "json/json_writer.h"
#include "model/conversation_model_conversation.h"
#include "viewer/metadata_value.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace kestrune {

namespace {

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Keys and values come from the dataset: "a<b>" must read as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// The editor's buttons: white bold text on a flat coloured face.
QPushButton* editor_button(const QString& text, const char* colour, const char* hover, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; font-weight: bold; "
                                         "border: none; padding: 4px 12px; border-radius: 4px; }"
                                         "QPushButton:hover { background-color: %2; }")
                              .arg(QLatin1String(colour), QLatin1String(hover)));
    return button;
}

// Walks depth first: {"a": {"b": 1}, "c": [2]} gives "a.b" with 1 and "c" with [2]. Arrays are
// kept whole, and an empty object leaves no entry. Dots inside a key are not escaped, so two
// members can end up with the same path.
void flatten_into(std::vector<std::pair<std::string, json::Value>>& out, const json::Value& data,
                  const std::string& prefix)
{
    for (const json::Member& member : data.as_object()) {
        const std::string path = prefix.empty() ? member.key : prefix + "." + member.key;
        if (member.value.is_object()) {
            flatten_into(out, member.value, path);
        } else {
            out.emplace_back(path, member.value);
        }
    }
}

}  // namespace

MetadataPanel::MetadataPanel(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("metadataPanel"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setBackgroundRole(QPalette::AlternateBase);
    setAutoFillBackground(true);
    setMinimumHeight(20);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(8, 2, 8, 2);
    _layout->setSpacing(0);
    _layout->setAlignment(Qt::AlignTop);

    auto* title_row = new QHBoxLayout();
    title_row->setContentsMargins(0, 0, 0, 0);
    title_label = plain_label(QStringLiteral("Conversation Metadata"), this);
    title_label->setFixedHeight(16);
    title_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11px; background: transparent;"));
    edit_btn = new QPushButton(QStringLiteral("✏️Edit"), this);
    edit_btn->setCursor(Qt::PointingHandCursor);
    // Colour-emoji fonts first, so that the pencil is drawn in colour.
    edit_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; color: palette(link); "
        "font-family: 'Noto Color Emoji', 'Apple Color Emoji', 'Segoe UI Emoji', sans-serif; font-size: 12px; "
        "padding: 0px 4px; font-weight: normal; }"
        "QPushButton:hover { text-decoration: underline; }"));
    title_row->addWidget(title_label);
    title_row->addWidget(edit_btn);
    title_row->addStretch();
    _layout->addLayout(title_row);
    _layout->addSpacing(15);

    rows_area = new QScrollArea(this);
    rows_area->setFrameShape(QFrame::NoFrame);
    // The inner widget follows the width of the area, and column 1, the only one with a stretch,
    // takes the room the keys leave.
    rows_area->setWidgetResizable(true);
    rows_area->setMinimumHeight(0);
    rows_area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _grid_widget = new QWidget(rows_area);
    _grid_widget->setStyleSheet(QStringLiteral("background: transparent;"));
    grid = new QGridLayout(_grid_widget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    grid->setColumnStretch(1, 1);
    rows_area->setWidget(_grid_widget);
    _layout->addWidget(rows_area);

    // Comes after the rows were added to _layout, so the editor area lies below them. The panel
    // then stays hidden until populate_metadata_panel finds something to show.
    _build_editor_area();
    hide();
}

void MetadataPanel::_build_editor_area()
{
    editor_area = new QWidget(this);
    _editor_layout = new QVBoxLayout(editor_area);
    _editor_layout->setContentsMargins(0, 0, 0, 4);
    _editor_layout->setSpacing(4);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    close_btn = editor_button(QStringLiteral("Close"), "#888", "#777", editor_area);
    save_metadata_btn = editor_button(QStringLiteral("Save Metadata"), "#4CAF50", "#45a049", editor_area);
    cancel_btn = editor_button(QStringLiteral("Cancel"), "#888", "#777", editor_area);
    buttons->addWidget(close_btn);
    buttons->addWidget(save_metadata_btn);
    buttons->addWidget(cancel_btn);
    _editor_layout->addLayout(buttons);
    editor_area->hide();
    // The stretch lets the area take the panel's spare height, once show_editor has lifted the top
    // alignment.
    _layout->addWidget(editor_area, 1);
}

// Must be given a view that is not null. The editor area becomes its parent and so deletes it
// along with itself; index 0 places the view above the button row, which is already in the layout.
void MetadataPanel::set_editor_view(QWebEngineView* view)
{
    editor_view = view;
    view->setParent(editor_area);
    _editor_layout->insertWidget(0, view, 1);
}

// Opens the editor with Close as its only button, whatever buttons the last session ended with.
void MetadataPanel::show_editor()
{
    edit_btn->hide();
    rows_area->hide();
    editor_area->show();
    // Without the top alignment the editor area takes all of the panel's height.
    _layout->setAlignment(Qt::Alignment());
    close_btn->show();
    save_metadata_btn->hide();
    cancel_btn->hide();
}

// Swaps Close for the save and cancel pair. It has to follow show_editor, which would put Close
// back.
void MetadataPanel::show_save_buttons()
{
    close_btn->hide();
    save_metadata_btn->show();
    cancel_btn->show();
}

bool MetadataPanel::is_editing() const
{
    // isHidden tells whether the area itself was hidden; isVisible would also be false whenever
    // the panel or its window is not on screen.
    return !editor_area->isHidden();
}

// Undoes show_editor. The three editor buttons are left as they are, since show_editor sets them
// again.
void MetadataPanel::_show_rows_area()
{
    edit_btn->show();
    rows_area->show();
    editor_area->hide();
    _layout->setAlignment(Qt::AlignTop);
}

// Data that is not an object gives an empty list; the caller has to show such a value in another
// way.
std::vector<std::pair<std::string, json::Value>> MetadataPanel::_flatten_metadata(const json::Value& data,
                                                                                  const std::string& prefix)
{
    std::vector<std::pair<std::string, json::Value>> out;
    if (data.is_object()) {
        flatten_into(out, data, prefix);
    }
    return out;
}

void MetadataPanel::clear_rows()
{
    // takeAt hands over the layout item but deleting it does not delete its widget, so both are
    // deleted here. Pointers obtained earlier from values() are dead after this.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The grid keeps its row stretches when items go. The loop runs one row past the last because
    // the filler stretch sits there: with rows 0 to 4 used, _next_row is 5 and row 5 is reset.
    // Left in place, it would open a gap in the middle of a longer refill.
    for (int row = 0; row < _next_row + 1; ++row) {
        grid->setRowStretch(row, 0);
    }
    _next_row = 0;
}

void MetadataPanel::add_section(const QString& title, int top_margin)
{
    QLabel* label = plain_label(title, _grid_widget);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11px; color: #7f7f7f; margin-top: %1px; "
                                        "margin-bottom: 2px;")
                             .arg(top_margin));
    // The heading spans both columns, so the grid returns the same item for column 0 and column 1;
    // shown_rows tells headings from rows by this.
    grid->addWidget(label, _next_row++, 0, 1, 2, Qt::AlignLeft);
}

void MetadataPanel::add_row(const std::string& path, const json::Value& value)
{
    // shown_rows removes this colon again to recover the path, so the two must change together.
    QLabel* key = plain_label(QString::fromStdString(path) + QLatin1Char(':'), _grid_widget);
    key->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11px; padding-left: 10px;"));
    auto* text = new MetadataValue(QString::fromStdString(json::text_form(value)), _grid_widget);
    // Passes a value's change of size on as the panel's own signal, so listeners need not connect
    // to each row.
    connect(text, &MetadataValue::expanded_changed, this, &MetadataPanel::rows_resized);
    grid->addWidget(key, _next_row, 0, Qt::AlignTop);
    grid->addWidget(text, _next_row, 1, Qt::AlignTop);
    ++_next_row;
}

void MetadataPanel::populate_metadata_panel(const Conversation* conversation)
{
    clear_rows();
    // Any refill ends an open editor without applying it.
    _show_rows_area();
    if (conversation == nullptr) {
        hide();
        return;
    }
    const json::Value& metadata = conversation->metadata;
    // A metadata value that is not an object is data of the line too: shown whole.
    const bool metadata_is_value = !metadata.is_object() && !metadata.is_null();
    // Null and an empty object both count as no metadata. An object holding nothing but empty
    // objects does count, and shows its heading with no rows below.
    const bool has_metadata = metadata_is_value || (metadata.is_object() && !metadata.as_object().empty());
    if (!has_metadata && conversation->root_metadata.empty()) {
        hide();
        return;
    }
    if (!conversation->root_metadata.empty()) {
        add_section(QStringLiteral("Root Properties"), 2);
        for (const auto& [path, value] : _flatten_metadata(json::Value(conversation->root_metadata))) {
            add_row(path, value);
        }
    }
    if (has_metadata) {
        add_section(QStringLiteral("Metadata Dictionary"), 8);
        if (metadata_is_value) {
            // A bare value has no member key to serve as a path, so a fixed one is used.
            add_row("metadata", metadata);
        } else {
            for (const auto& [path, value] : _flatten_metadata(metadata)) {
                add_row(path, value);
            }
        }
    }
    // The rows stay at the top; the space below them is empty.
    grid->setRowStretch(_next_row, 1);
    show();
}

QList<QPair<QString, QString>> MetadataPanel::shown_rows() const
{
    QList<QPair<QString, QString>> rows;
    // rowCount does not shrink when rows are cleared and also takes in the filler row, so empty
    // rows are met here and skipped.
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem* first = grid->itemAtPosition(row, 0);
        if (first == nullptr) {
            continue;
        }
        auto* key = qobject_cast<QLabel*>(first->widget());
        QLayoutItem* second = grid->itemAtPosition(row, 1);
        // For a heading, column 1 gives back the heading's own widget, which leaves value null;
        // the row is then reported as the title with an empty second part.
        auto* value = second != nullptr && second->widget() != first->widget()
                          ? qobject_cast<MetadataValue*>(second->widget())
                          : nullptr;
        if (value == nullptr) {
            rows.append({key->text(), QString()});
        } else {
            QString path = key->text();
            path.chop(1);
            rows.append({path, value->text()});
        }
    }
    return rows;
}

// Gives the value widgets from top to bottom. They still belong to the grid widget, and the
// pointers hold only until the next refill.
QList<MetadataValue*> MetadataPanel::values() const
{
    QList<MetadataValue*> found;
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (QLayoutItem* item = grid->itemAtPosition(row, 1)) {
            // Headings are found at column 1 too, and the cast drops them.
            if (auto* value = qobject_cast<MetadataValue*>(item->widget())) {
                found.append(value);
            }
        }
    }
    return found;
}

}  // namespace kestrune
