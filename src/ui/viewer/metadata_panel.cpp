#include "viewer/metadata_panel.h"

#include "json/json_writer.h"
#include "model/conversation_model_conversation.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop);

    QLabel* title = plain_label(QStringLiteral("Conversation Metadata"), this);
    title->setFixedHeight(16);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11px; background: transparent;"));
    layout->addWidget(title);
    layout->addSpacing(15);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _grid_widget = new QWidget(scroll);
    _grid_widget->setStyleSheet(QStringLiteral("background: transparent;"));
    grid = new QGridLayout(_grid_widget);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    grid->setColumnStretch(1, 1);
    scroll->setWidget(_grid_widget);
    layout->addWidget(scroll);
    hide();
}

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
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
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
    grid->addWidget(label, _next_row++, 0, 1, 2, Qt::AlignLeft);
}

void MetadataPanel::add_row(const std::string& path, const json::Value& value)
{
    QLabel* key = plain_label(QString::fromStdString(path) + QLatin1Char(':'), _grid_widget);
    key->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 11px; padding-left: 10px;"));
    QLabel* text = plain_label(QString::fromStdString(json::text_form(value)), _grid_widget);
    text->setStyleSheet(QStringLiteral("font-size: 11px;"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(key, _next_row, 0, Qt::AlignTop);
    grid->addWidget(text, _next_row, 1, Qt::AlignTop);
    ++_next_row;
}

void MetadataPanel::populate_metadata_panel(const Conversation* conversation)
{
    clear_rows();
    if (conversation == nullptr) {
        hide();
        return;
    }
    const json::Value& metadata = conversation->metadata;
    // A metadata value that is not an object is data of the line too: shown whole.
    const bool metadata_is_value = !metadata.is_object() && !metadata.is_null();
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
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem* first = grid->itemAtPosition(row, 0);
        if (first == nullptr) {
            continue;
        }
        auto* key = qobject_cast<QLabel*>(first->widget());
        QLayoutItem* second = grid->itemAtPosition(row, 1);
        auto* value = second != nullptr && second->widget() != first->widget() ? qobject_cast<QLabel*>(second->widget())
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

}  // namespace kestrune
