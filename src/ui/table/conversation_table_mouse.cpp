// Mouse handling of the table: hover tracking, clicks, the context menu and the corner
// button.

#include "table/conversation_table.h"

#include "files/file_cache.h"
#include "table/hover_delegate.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

namespace kestrune {

// Watches the corner button, the table and its viewport. Returning true swallows an event;
// everything other than the corner button's mouse presses goes on to its normal handling, so hover
// tracking does not disturb selection or scrolling.
bool ConversationTable::eventFilter(QObject* watched, QEvent* event)
{
    if (_corner_btn_ref && watched == _corner_btn_ref) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // Only the check box on the button acts; the view's own select-all never runs.
            return true;
        case QEvent::Resize:
            center_corner_checkbox();
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched == table->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const auto* move = static_cast<QMouseEvent*>(event);
            const QModelIndex index = table->indexAt(move->position().toPoint());
            // indexAt gives an invalid index over the empty area past the cells, which clears the
            // hover.
            set_hover_row(index.isValid() ? index.row() : -1);
        } else if (event->type() == QEvent::Leave) {
            set_hover_row(-1);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // Remember which button ends a click, so that only left clicks open a row.
            _last_release_button = static_cast<QMouseEvent*>(event)->button();
        }
    } else if (watched == table && event->type() == QEvent::Leave) {
        set_hover_row(-1);
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationTable::set_hover_row(int row)
{
    // Mouse moves arrive far more often than the row changes, so the viewport is repainted only
    // when it does.
    if (_delegate == nullptr || _delegate->hover_row == row) {
        return;
    }
    _delegate->hover_row = row;
    table->viewport()->update();
}

void ConversationTable::_on_cell_clicked(const QModelIndex& index)
{
    // Column 0 is left to its check box. The button test relies on eventFilter having seen the
    // release before the view reports the click.
    if (!index.isValid() || index.column() < 1 || _last_release_button != Qt::LeftButton) {
        return;
    }
    const qint64 line = _model->get_line_index(index.row());
    if (line >= 0) {
        Q_EMIT conversation_selected(line);
    }
}

void ConversationTable::_show_context_menu(const QPoint& position)
{
    const QModelIndex index = table->indexAt(position);
    QMenu menu(this);
    if (index.isValid()) {
        const qint64 line = _model->get_line_index(index.row());
        if (line < 0) {
            return;
        }
        // The menu shows the one-based number that the vertical header uses, while the signals
        // below carry the zero-based line.
        const qint64 number = line + 1;
        QAction* open = menu.addAction(QStringLiteral("👁 Open in Single Conversation mode"));
        menu.addSeparator();
        QAction* before = menu.addAction(QStringLiteral("Insert New Conversation Before #%1").arg(number));
        QAction* after = menu.addAction(QStringLiteral("Insert New Conversation After #%1").arg(number));
        before->setEnabled(can_insert());
        after->setEnabled(can_insert());
        // exec blocks until the menu closes and returns null when it is dismissed, which matches
        // none of the actions.
        QAction* chosen = menu.exec(table->viewport()->mapToGlobal(position));
        if (chosen == open) {
            Q_EMIT conversation_selected(line);
        } else if (chosen == before) {
            Q_EMIT insert_requested(line, QStringLiteral("before"));
        } else if (chosen == after) {
            Q_EMIT insert_requested(line, QStringLiteral("after"));
        }
        return;
    }
    QAction* at_end = menu.addAction(QStringLiteral("Insert New Conversation at End"));
    at_end->setEnabled(can_insert());
    if (menu.exec(table->viewport()->mapToGlobal(position)) == at_end && _model->file_cache) {
        // Inserting at the end is expressed as inserting after the last line: a file of 10 lines
        // sends 9 with "after", and an empty one sends -1.
        Q_EMIT insert_requested(_model->file_cache->line_count() - 1, QStringLiteral("after"));
    }
}

}  // namespace kestrune
