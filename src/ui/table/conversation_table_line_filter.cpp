// The line-set filter: a set of lines chosen outside the table (the lines of a
// statistics bar) narrows the table like the keyword filter does, and shows in the
// "by keyword" group with its label and a Clear button, the options card opened.

#include "table/conversation_table.h"

#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrune {

void ConversationTable::build_line_filter()
{
    line_filter_widget = new QWidget(keyword_group_box);
    line_filter_widget->setObjectName(QStringLiteral("line_filter"));
    auto* row = new QHBoxLayout(line_filter_widget);
    row->setContentsMargins(0, 4, 0, 0);
    line_filter_text = new QLabel(line_filter_widget);
    line_filter_text->setWordWrap(true);
    btn_clear_line_filter = new QPushButton(QStringLiteral("Clear"), line_filter_widget);
    row->addWidget(line_filter_text, 1);
    row->addWidget(btn_clear_line_filter);
    line_filter_widget->setVisible(false);
    auto* layout = static_cast<QVBoxLayout*>(keyword_group_box->layout());
    // Above the group's closing stretch, under the search box.
    layout->insertWidget(std::max(0, layout->count() - 1), line_filter_widget);
    connect(btn_clear_line_filter, &QPushButton::clicked, this, &ConversationTable::clear_line_filter);
}

void ConversationTable::set_line_filter(const QString& label, std::vector<std::int64_t> lines)
{
    std::sort(lines.begin(), lines.end());
    _line_filter = std::move(lines);
    _line_filter_label = label;
    line_filter_text->setText(QStringLiteral("Only: %1 (%2 conversations)")
                                  .arg(label, group_thousands(static_cast<qint64>(_line_filter->size()))));
    line_filter_widget->setVisible(true);
    // The filter is shown where it can be cleared: the options card opens as if its
    // button were pressed.
    if (btn_toggle_settings->isChecked()) {
        btn_toggle_settings->setChecked(false);
    }
    start_search();
}

void ConversationTable::clear_line_filter()
{
    if (!_line_filter) {
        return;
    }
    _line_filter.reset();
    _line_filter_label.clear();
    line_filter_widget->setVisible(false);
    start_search();
}

QString ConversationTable::line_filter_label() const
{
    return _line_filter ? _line_filter_label : QString();
}

std::vector<std::int64_t> ConversationTable::_apply_line_filter(std::vector<std::int64_t> lines) const
{
    if (!_line_filter) {
        return lines;
    }
    const std::vector<std::int64_t>& kept = *_line_filter;
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](std::int64_t line) { return !std::binary_search(kept.begin(), kept.end(), line); }),
                lines.end());
    return lines;
}

}  // namespace kestrune
