#pragma once

// Program start: the process environment for the toolkit and its web engine, the
// application object and its names, the splash screen, the font and the icon, and the
// main window.

#include <QSplashScreen>

namespace kestrune {

// A splash screen that a click does not close.
class SafeSplashScreen : public QSplashScreen {
    Q_OBJECT

public:
    explicit SafeSplashScreen(const QPixmap& pixmap);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Environment variables for the web engine and software rendering. Inside a container
// (`in_container`: "/.dockerenv" exists) the GPU is switched off and the sandbox
// disabled; elsewhere only a missing Chromium flag list gets "--no-sandbox".
void configure_environment(bool in_container);

// Runs the application; the command line goes to the toolkit unchanged. Returns the
// event loop's exit code.
int run_application(int argc, char** argv);

}  // namespace kestrune
