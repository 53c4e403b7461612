#pragma once

// Files dropped anywhere on a window. The filter watches the whole application, because
// the widget under the pointer may take a drop for itself first: a text editor would
// insert the file's path as text and a web page would navigate to the file. Drops that
// carry no local file are left to the widget under the pointer.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMimeData;
class QWidget;

namespace kestrune {

class FileDropFilter : public QObject {
public:
    // `on_drop` gets the dropped path on the next turn of the event loop, once the drop
    // has been answered (a dialog it opens must not hold up the program the file came
    // from). The filter installs itself on the application and belongs to `window`.
    FileDropFilter(QWidget* window, std::function<void(const QString&)> on_drop);

    // The first local file or folder among the dragged URLs, or empty.
    static QString dropped_path(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool belongs_to_window(QObject* watched) const;

    QPointer<QWidget> _window;
    std::function<void(const QString&)> _on_drop;
    // Whether the drag now over the window is one this filter answers.
    bool _taking_drag = false;
};

}  // namespace kestrune
