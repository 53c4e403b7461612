#include "shell/file_drop.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace kestrune {

FileDropFilter::FileDropFilter(QWidget* window, std::function<void(const QString&)> on_drop)
    : QObject(window), _window(window), _on_drop(std::move(on_drop))
{
    // Drags reach only widgets that accept drops: the window takes those that arrive
    // over a pane which does not.
    window->setAcceptDrops(true);
    qApp->installEventFilter(this);
}

QString FileDropFilter::dropped_path(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls()) {
        return QString();
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) {
            return url.toLocalFile();
        }
    }
    return QString();
}

bool FileDropFilter::belongs_to_window(QObject* watched) const
{
    const auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && !_window.isNull() && widget->window() == _window;
}

bool FileDropFilter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        if (!belongs_to_window(watched)) {
            return false;
        }
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = dropped_path(drop->mimeData());
        // Never a move: the program the file came from would delete it.
        _taking_drag = !path.isEmpty() && drop->possibleActions().testFlag(Qt::CopyAction);
        if (!_taking_drag) {
            return false;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (event->type() == QEvent::Drop) {
            _taking_drag = false;
            QTimer::singleShot(0, this, [this, path] { _on_drop(path); });
        }
        return true;
    }
    case QEvent::DragLeave:
        if (_taking_drag && belongs_to_window(watched)) {
            // The widget under the pointer never saw this drag enter.
            _taking_drag = false;
            return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace kestrune
