/*
 * Shows one dataset line as read-only text under a row of navigation buttons. set_conversation
 * stores the shared FileCache and the line index, and update_nav_labels and commit_dirty work from
 * those two afterwards. Button clicks are only passed on as signals; the page does not move to
 * another line by itself.
 */
#include "shell/viewer_placeholder.h"

#include "files/file_cache.h"
#include "model/conversation_model_conversation.h"
#include "shell/theme_manager.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune {

ViewerPlaceholder::ViewerPlaceholder(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    back_button = new QPushButton(QStringLiteral("← Back to Dataset Mode"), this);
    prev_button = new QPushButton(QStringLiteral("◀ Previous"), this);
    next_button = new QPushButton(QStringLiteral("Next ▶"), this);
    title_label = new QLabel(this);
    title_label->setObjectName(QStringLiteral("filenameLabel"));
    bar->addWidget(back_button);
    bar->addSpacing(10);
    // The stretch gives the title the spare width and so pushes the two navigation buttons to the
    // right edge.
    bar->addWidget(title_label, 1);
    bar->addWidget(prev_button);
    bar->addWidget(next_button);
    layout->addLayout(bar);

    text_view = new QPlainTextEdit(this);
    text_view->setReadOnly(true);
    text_view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(text_view, 1);

    connect(back_button, &QPushButton::clicked, this, &ViewerPlaceholder::back_requested);
    connect(prev_button, &QPushButton::clicked, this, &ViewerPlaceholder::prev_requested);
    connect(next_button, &QPushButton::clicked, this, &ViewerPlaceholder::next_requested);
}

void ViewerPlaceholder::set_conversation(const std::optional<Conversation>& conversation,
                                         std::shared_ptr<FileCache> file_cache, qint64 line_index,
                                         const std::vector<std::shared_ptr<BaseValidator>>& validators)
{
    Q_UNUSED(validators);
    // Stored before the text is chosen, because the fallback below and the title both read it.
    _file_cache = std::move(file_cache);
    _line_index = line_index;
    // A conversation that carries no raw line also falls back to the file.
    std::optional<std::string> text = conversation ? conversation->raw_line : std::nullopt;
    if (!text && _file_cache) {
        // A line that is not valid JSON has no conversation; show its text as it is.
        text = _file_cache->read_raw_line(line_index);
    }
    text_view->setPlainText(text ? QString::fromStdString(*text) : QString());
    set_dirty(false);
    update_nav_labels();
}

void ViewerPlaceholder::update_nav_labels()
{
    // The index is -1 until a line is opened.
    if (!_file_cache || _line_index < 0) {
        title_label->clear();
        return;
    }
    // The index counts from 0 and the title from 1: index 0 in a file of 5 lines reads
    // "conversation 1 of 5".
    title_label->setText(QStringLiteral("%1 — conversation %2 of %3")
                             .arg(QString::fromStdString(_file_cache->filename()))
                             .arg(_line_index + 1)
                             .arg(_file_cache->line_count()));
}

void ViewerPlaceholder::apply_theme(const Theme& theme)
{
    setStyleSheet(theme.qss);
}

void ViewerPlaceholder::commit_dirty()
{
    if (_file_cache && _line_index >= 0) {
        const std::optional<std::string> text = _file_cache->read_raw_line(_line_index);
        // A line that cannot be read leaves the view empty.
        text_view->setPlainText(text ? QString::fromStdString(*text) : QString());
    }
    set_dirty(false);
}

void ViewerPlaceholder::set_dirty(bool dirty)
{
    if (_dirty == dirty) {
        return;
    }
    // Set before the signal, so a slot that asks is_dirty gets the new value. A slot that calls
    // back with the same value stops at the check above.
    _dirty = dirty;
    Q_EMIT dirty_state_changed(dirty);
}

}  // namespace kestrune
