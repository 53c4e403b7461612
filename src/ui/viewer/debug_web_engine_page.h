/*
 * Overrides Qt WebEngine's console hook, so a message goes from the page's scripts straight to the
 * stored callback, and the base class's own handling is not run for it.
 */
#pragma once

// A web page that hands every console message of its scripts to a callback.

#include <QWebEnginePage>

#include <functional>

namespace kestrune {

class DebugWebEnginePage : public QWebEnginePage {
    Q_OBJECT

public:
    using ConsoleCallback = std::function<void(JavaScriptConsoleMessageLevel level, const QString& message,
                                               int line_number, const QString& source_id)>;

    DebugWebEnginePage(ConsoleCallback callback, QObject* parent = nullptr)
        : QWebEnginePage(parent), _callback(std::move(callback))
    {
    }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line_number,
                                  const QString& source_id) override
    {
        // Calling an empty std::function throws std::bad_function_call, so without a callback the
        // message is dropped here.
        if (_callback) {
            _callback(level, message, line_number, source_id);
        }
    }

private:
    ConsoleCallback _callback;
};

}  // namespace kestrune
