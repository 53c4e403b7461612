#include "shot_capture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <memory>

namespace kestrune::shots {

namespace {

constexpr int kShownTimeoutMs = 10000;
constexpr int kQuestionTimeoutMs = 1000;
// How long a dialog or menu is left on screen before it is grabbed: the time its
// widgets take to lay out and paint after the first show.
constexpr int kSettleMs = 400;

QWidget* open_popup_or_dialog()
{
    if (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr && popup->isVisible()) {
        return popup;
    }
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr && modal->isVisible() ? modal : nullptr;
}

void dismiss(QWidget* shown)
{
    if (auto* box = qobject_cast<QMessageBox*>(shown); box != nullptr && box->escapeButton() != nullptr) {
        box->escapeButton()->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(shown)) {
        dialog->reject();
    } else {
        shown->close();
    }
}

// Windows drawn over the main window in a grab: dialogs first, popup menus on top.
bool is_over_window(const QWidget* top, const QWidget* window)
{
    if (top == window || !top->isVisible()) {
        return false;
    }
    const Qt::WindowType type = top->windowType();
    return type == Qt::Popup || type == Qt::Dialog || top->isModal();
}

}  // namespace

void wait_ms(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() >= timeout_ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QVariant evaluate(QWebEngineView* view, const QString& script, int timeout_ms)
{
    // Shared with the callback, which may still arrive after a timeout.
    struct Answer {
        bool arrived = false;
        QVariant value;
    };
    const auto answer = std::make_shared<Answer>();
    view->page()->runJavaScript(script, [answer](const QVariant& value) {
        answer->arrived = true;
        answer->value = value;
    });
    wait_until([&answer] { return answer->arrived; }, timeout_ms);
    return answer->value;
}

bool wait_for_page(QWebEngineView* view, const QString& condition, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    const QString ready = QStringLiteral("document.readyState === 'complete' && !!(%1)").arg(condition);
    // Two animation frames after the condition held: the content has been laid out and
    // drawn. A page replaced meanwhile never reports them, and is asked again.
    const QString count_frames = QStringLiteral(
        "window.__shot_frames_drawn = false;"
        "requestAnimationFrame(function () { requestAnimationFrame(function () {"
        "  window.__shot_frames_drawn = true; }); }); true");
    const QString frames_drawn = QStringLiteral("window.__shot_frames_drawn === true");
    while (timer.elapsed() < timeout_ms) {
        // Each question gets a short answer time: one asked while a page is being replaced
        // may never be answered.
        if (evaluate(view, ready, kQuestionTimeoutMs).toBool()
            && evaluate(view, count_frames, kQuestionTimeoutMs).toBool()
            && wait_until([&] { return evaluate(view, frames_drawn, kQuestionTimeoutMs).toBool(); },
                          kQuestionTimeoutMs)) {
            // The frames reach the widget through the compositor a little later.
            wait_ms(300);
            return true;
        }
        wait_ms(50);
    }
    return false;
}

bool load_after(QWebEngineView* view, const std::function<void()>& action, int timeout_ms)
{
    int loads = 0;
    const QMetaObject::Connection counting =
        QObject::connect(view, &QWebEngineView::loadFinished, [&loads] { ++loads; });
    action();
    const bool loaded = wait_until([&loads] { return loads > 0; }, timeout_ms);
    QObject::disconnect(counting);
    return loaded;
}

QImage grab_with_popups(QWidget* window)
{
    QImage image = window->grab().toImage();
    QPainter painter(&image);
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (const bool popups : {false, true}) {
        for (QWidget* top : tops) {
            if (!is_over_window(top, window) || (top->windowType() == Qt::Popup) != popups) {
                continue;
            }
            const QRect place(top->mapToGlobal(QPoint(0, 0)) - origin, top->size());
            painter.drawImage(place.topLeft(), top->grab().toImage());
            if (!popups) {
                // Without a window manager a dialog has no frame: a thin line stands for it.
                painter.setPen(QColor(0, 0, 0, 140));
                painter.drawRect(place.adjusted(-1, -1, 0, 0));
            }
        }
    }
    return image;
}

bool shows_page(const QImage& image, const QWidget* root, const QWebEngineView* view)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect logical(view->mapTo(root, QPoint(0, 0)), view->size());
    const QRect area = QRect(logical.topLeft() * ratio, logical.size() * ratio).intersected(image.rect());
    if (area.isEmpty()) {
        return false;
    }
    // A grid of samples: enough to tell a drawn page from a plain fill.
    QSet<QRgb> colours;
    const int step = std::max(4, std::min(area.width(), area.height()) / 40);
    for (int y = area.top(); y <= area.bottom(); y += step) {
        for (int x = area.left(); x <= area.right(); x += step) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 1) {
                return true;
            }
        }
    }
    return false;
}

bool while_shown(const std::function<void()>& open, const std::function<void(QWidget*)>& use)
{
    bool seen = false;
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* shown = open_popup_or_dialog();
        if (shown == nullptr) {
            if (waited.elapsed() > kShownTimeoutMs) {
                poll.stop();
            }
            return;
        }
        poll.stop();
        seen = true;
        wait_ms(kSettleMs);
        use(shown);
        dismiss(shown);
    });
    poll.start();
    open();
    poll.stop();
    return seen;
}

}  // namespace kestrune::shots
