/*
 * Takes the program from its command line to the Qt event loop. run_application prepares the
 * environment, creates the QApplication, and only then touches widgets, settings and resources.
 * The splash goes up before the main window is built, so that something is on the screen during
 * that work, and it is centred from the same saved geometry setting that splash_target_centre
 * reads. A timer closes the splash once the loop runs, or close_splash_screens does so earlier.
 */
#include "shell/startup.h"

#include "files/platform_utils.h"
#include "shell/main_window.h"
#include "shell/ui_state_records.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace kestrune {

namespace {

// Counted from when the main window has been shown, not from when the splash appeared.
constexpr int SPLASH_CLOSE_DELAY_MS = 2000;

// Where the splash should appear: over the spot where the main window will open.
QPoint splash_target_centre()
{
    // Stays at (0, 0) only when there is neither a primary screen nor a usable saved geometry.
    QPoint centre;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        centre = screen->availableGeometry().center();
    }
    const std::unique_ptr<QSettings> settings = get_settings();
    const QVariant geometry = settings->value(QStringLiteral("window_geometry"));
    if (geometry.isValid()) {
        // Never shown: restoreGeometry decodes the saved bytes, so their format need not be known
        // here. When it refuses them, the screen's centre stands. A QWidget needs the QApplication
        // to exist first.
        QWidget probe;
        if (probe.restoreGeometry(geometry.toByteArray())) {
            centre = probe.frameGeometry().center();
        }
    }
    return centre;
}

}  // namespace

QString startup_file_argument(const QStringList& arguments)
{
    // Element 0 is the program's own name. For {"app", "-x", "a.jsonl"} the result is "a.jsonl".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(QLatin1Char('-'))) {
            return arguments[i];
        }
    }
    return QString();
}

void close_splash_screens()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* splash = qobject_cast<QSplashScreen*>(widget); splash != nullptr && splash->isVisible()) {
            splash->close();
        }
    }
}

SafeSplashScreen::SafeSplashScreen(const QPixmap& pixmap)
    : QSplashScreen(pixmap, Qt::SplashScreen | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SafeSplashScreen::mousePressEvent(QMouseEvent* event)
{
    // The base class hides the splash on a press, so its handler is deliberately not called.
    Q_UNUSED(event);
}

void configure_environment(bool in_container)
{
    // These values replace what was set before, except XDG_RUNTIME_DIR, which is kept when
    // present.
    if (in_container) {
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        qputenv("MESA_LOADER_DRIVER_OVERRIDE", "llvmpipe");
        qputenv("QT_QUICK_BACKEND", "software");
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
                "--no-sandbox --disable-gpu --disable-gpu-compositing --disable-software-rasterizer");
        if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
            const QString runtime_dir = QStringLiteral("/tmp/runtime-root");
            QDir().mkpath(runtime_dir);
            qputenv("XDG_RUNTIME_DIR", runtime_dir.toLocal8Bit());
        }
    } else if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    }
}

int run_application(int argc, char** argv)
{
    // The program is not shipped as a self-contained bundle, so the toolkit finds its
    // plug-ins in their usual place.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Has to come before the QApplication, because Qt and the libraries it loads read such
    // variables while they start.
    configure_environment(QFileInfo::exists(QStringLiteral("/.dockerenv")));

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QApplication::setOrganizationName(QString::fromUtf8(APP_ORG));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrune"));

    // Declared after the application and before the window, so it is destroyed after the window
    // but before the application.
    std::unique_ptr<SafeSplashScreen> splash;
    const QPixmap splash_image(QString::fromStdString(get_resource_path("resources/splash.png")));
    if (!splash_image.isNull()) {
        splash = std::make_unique<SafeSplashScreen>(splash_image);
        const QString version = read_version();
        splash->showMessage(version.isEmpty() ? QString() : QStringLiteral("v") + version,
                            Qt::AlignBottom | Qt::AlignRight, QColor(QStringLiteral("#ffffff")));
        QRect frame = splash->frameGeometry();
        // Moving the centre gives the corner that move needs: a 400 pixel wide frame centred on x
        // 960 starts at x 761.
        frame.moveCenter(splash_target_centre());
        splash->move(frame.topLeft());
        splash->show();
        // The event loop is not running yet, so the splash is painted and pending events are
        // handled by hand before the window's construction occupies this thread.
        splash->repaint();
        QApplication::processEvents();
    }

    QFont font = QApplication::font();
    font.setPointSize(11);
    QApplication::setFont(font);

    const QString icon_path = QString::fromStdString(get_resource_path("resources/icon.png"));
    if (QFileInfo::exists(icon_path)) {
        QApplication::setWindowIcon(QIcon(icon_path));
    }

    MainWindow window(startup_file_argument(QApplication::arguments()));
    window.show();
    window.raise();
    window.activateWindow();
    if (splash) {
        // Raising the main window may have put it above the splash.
        splash->raise();
    }
    QApplication::processEvents();
    if (splash) {
        // With the splash as context object, the timer does nothing if the splash is gone by then.
        QTimer::singleShot(SPLASH_CLOSE_DELAY_MS, splash.get(), &QWidget::close);
    }
    return app.exec();
}

}  // namespace kestrune
