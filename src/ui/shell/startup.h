#pragma once

// Program start: the process environment for the toolkit and its web engine, the
// application object and its names, the splash screen, the font and the icon, and the
// main window.

#include <QSplashScreen>
#include <QStringList>

namespace kestrune {

// A splash screen that a click does not close.
class SafeSplashScreen : public QSplashScreen {
    Q_OBJECT

public:
    explicit SafeSplashScreen(const QPixmap& pixmap);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// Closes every splash screen still shown, so that a message box is not hidden by one.
void close_splash_screens();

// Environment variables for the web engine and software rendering. Inside a container
// (`in_container`: "/.dockerenv" exists) the GPU is switched off and the sandbox
// disabled; elsewhere only a missing Chromium flag list gets "--no-sandbox".
void configure_environment(bool in_container);

// The dataset named on the command line: the first argument the toolkit left that is
// not an option (the toolkit takes its own options, such as -platform, and their values
// out of the list first). Empty when there is none.
QString startup_file_argument(const QStringList& arguments);

// Runs the application; the command line goes to the toolkit, which takes its own
// options; a file argument left over is opened. Returns the event loop's exit code.
int run_application(int argc, char** argv);

}  // namespace kestrune
