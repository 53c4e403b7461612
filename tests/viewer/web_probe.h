#pragma once

// Helpers for tests that load pages into a web view: wait for a load, run a script and
// wait for its result, and the main function that sets up the web engine headless.

#include "files/platform_utils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include "ui_test_support.h"

namespace kestrune_test {

// The resource folder as a page base location (a local-file URL ending in "/").
inline QUrl resource_base_url()
{
    QString base = QString::fromStdString(kestrune::get_resource_path(""));
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    return QUrl::fromLocalFile(base);
}

// Runs a script in the page and waits for its result (an invalid QVariant on timeout).
inline QVariant run_js(QWebEnginePage* page, const QString& script, int timeout_ms = 10000)
{
    QVariant result;
    bool done = false;
    QEventLoop loop;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    if (!done) {
        loop.exec();
    }
    return result;
}

// Polls a script until it returns true (or the time runs out).
inline bool wait_for_js(QWebEnginePage* page, const QString& condition, int timeout_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout_ms) {
        if (run_js(page, condition).toBool()) {
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

inline bool load_html(QWebEnginePage* page, const QString& html, const QUrl& base = resource_base_url(),
                      int timeout_ms = 20000)
{
    QSignalSpy spy(page, &QWebEnginePage::loadFinished);
    page->setHtml(html, base);
    if (!spy.wait(timeout_ms)) {
        return false;
    }
    return spy.takeFirst().at(0).toBool();
}

// Web engine set-up shared by the viewer tests; runs the test object.
template <typename TestObject>
int run_web_test(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    auto home = make_private_home();
    QApplication app(argc, argv);
    TestObject test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace kestrune_test
