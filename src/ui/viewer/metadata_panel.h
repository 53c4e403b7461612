#pragma once

// The rows above the chat page: a conversation's root properties and the members of its
// "metadata", nested objects flattened into dot paths, every text shown as typed (plain
// text, never markup). A "metadata" member that is not an object (a text, a number, an
// array) is shown whole as one row.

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

namespace kestrune {

class Conversation;

class MetadataPanel : public QFrame {
    Q_OBJECT

public:
    explicit MetadataPanel(QWidget* parent = nullptr);

    // Rebuilds the rows from the record; hides the panel when there is nothing to show.
    void populate_metadata_panel(const Conversation* conversation);

    // Dot path -> value, in member order; nested objects are replaced by their members
    // (an empty one gives nothing), every other value, arrays included, is kept whole.
    static std::vector<std::pair<std::string, json::Value>> _flatten_metadata(const json::Value& data,
                                                                              const std::string& prefix = {});

    // What the rows say, top to bottom: section titles as (title, "") and rows as
    // (path, value text).
    QList<QPair<QString, QString>> shown_rows() const;

    QGridLayout* grid = nullptr;

private:
    void clear_rows();
    void add_section(const QString& title, int top_margin);
    void add_row(const std::string& path, const json::Value& value);

    QWidget* _grid_widget = nullptr;
    int _next_row = 0;
};

}  // namespace kestrune
