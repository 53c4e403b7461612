#pragma once

// What the screenshot driver needs beside the window's own API: waiting (for the event
// loop, a condition, a web page that has drawn its content), grabbing a window with the
// menus and dialogs that are open over it, and opening a modal dialog or a popup menu
// long enough to grab it.

#include <QImage>
#include <QString>
#include <QVariant>

#include <functional>

class QWebEngineView;
class QWidget;

namespace kestrune::shots {

// Runs the event loop for `ms` milliseconds.
void wait_ms(int ms);

// Runs the event loop until `done` holds, at most `timeout_ms`; whether it held.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// The value of the JavaScript expression `script` in the view's page (invalid when the
// page gives none within `timeout_ms`).
QVariant evaluate(QWebEngineView* view, const QString& script, int timeout_ms = 5000);

// Waits until the view's page is complete, the JavaScript expression `condition` holds
// in it and two frames have been drawn since; whether that happened in time.
bool wait_for_page(QWebEngineView* view, const QString& condition, int timeout_ms = 20000);

// Runs `action` and waits until the view has finished loading a page after it; whether
// it did in time. The page's content may still be on its way: see wait_for_page.
bool load_after(QWebEngineView* view, const std::function<void()>& action, int timeout_ms = 20000);

// `window` as it is on screen: its grab with every visible popup menu and dialog of the
// application painted over it at its place.
QImage grab_with_popups(QWidget* window);

// Whether the part of `image` (a grab of `root`) that `view` covers holds more than one
// colour: a page that has not drawn yet grabs as a plain rectangle.
bool shows_page(const QImage& image, const QWidget* root, const QWebEngineView* view);

// Calls `open`, which shows a modal dialog or a popup menu and returns once it is
// closed. While it is up, `use` is given it; then it is dismissed as Escape would (the
// dialog's escape button, else reject; a menu closes without choosing). False when
// nothing came up within ten seconds.
bool while_shown(const std::function<void()>& open, const std::function<void(QWidget*)>& use);

}  // namespace kestrune::shots
