/*
 * Checks the start-up helpers: the environment variables that configure_environment() sets inside
 * and outside a container, the splash screen, the version text and the resources found through
 * get_resource_path(). The environment tests change the variables of the test process itself, so
 * init() records two of them before each test and cleanup() puts them back afterwards. The splash
 * test shows a real window and sends it a mouse press. The last two tests compare files on disk
 * with what read_version() and Qt's image classes make of them.
 */
#include "ui_test_support.h"

#include "files/platform_utils.h"
#include "shell/startup.h"
#include "shell/ui_state_records.h"

#include <QFile>
#include <QMouseEvent>

using namespace kestrune;
using namespace kestrune_test;

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void container_environment_data();
    void container_environment();
    void container_keeps_runtime_dir();
    void outside_container_keeps_flags();
    void splash_ignores_clicks();
    void version_resource();
    void resources_beside_the_program();

private:
    QByteArray _saved_flags;
    QByteArray _saved_runtime;
    // Needed beside the saved bytes because qgetenv() returns an empty array both for an unset
    // variable and for an empty one.
    bool _had_flags = false;
    bool _had_runtime = false;
};

void TestStartup::init()
{
    _had_flags = qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS");
    _saved_flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    _had_runtime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    _saved_runtime = qgetenv("XDG_RUNTIME_DIR");
}

void TestStartup::cleanup()
{
    // Runs after a failed test as well. A variable that was unset before is removed again and not
    // left behind as an empty string.
    if (_had_flags) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", _saved_flags);
    } else {
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    }
    if (_had_runtime) {
        qputenv("XDG_RUNTIME_DIR", _saved_runtime);
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }
}

void TestStartup::container_environment_data()
{
    QTest::addColumn<bool>("flags_set");
    QTest::newRow("flags unset") << false;
    QTest::newRow("flags already set") << true;
}

void TestStartup::container_environment()
{
    QFETCH(bool, flags_set);
    if (flags_set) {
        // In a container the fixed flags replace a value that is already there; the exact
        // comparison below would fail if they were appended to it.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--something-else");
    } else {
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    }
    // Removed so that the fallback directory is chosen; container_keeps_runtime_dir() covers the
    // case where a value exists.
    qunsetenv("XDG_RUNTIME_DIR");
    configure_environment(true);
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"),
             QByteArray("--no-sandbox --disable-gpu --disable-gpu-compositing --disable-software-rasterizer"));
    QCOMPARE(qgetenv("LIBGL_ALWAYS_SOFTWARE"), QByteArray("1"));
    QCOMPARE(qgetenv("MESA_LOADER_DRIVER_OVERRIDE"), QByteArray("llvmpipe"));
    QCOMPARE(qgetenv("QT_QUICK_BACKEND"), QByteArray("software"));
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    QCOMPARE(qgetenv("XDG_RUNTIME_DIR"), QByteArray("/tmp/runtime-root"));
    // The variable alone is not enough: the directory it names must exist too.
    QVERIFY(QFileInfo(QStringLiteral("/tmp/runtime-root")).isDir());
}

void TestStartup::container_keeps_runtime_dir()
{
    qputenv("XDG_RUNTIME_DIR", "/tmp/some-runtime");
    configure_environment(true);
    QCOMPARE(qgetenv("XDG_RUNTIME_DIR"), QByteArray("/tmp/some-runtime"));
}

void TestStartup::outside_container_keeps_flags()
{
    // Outside a container the user's own flags win, and "--no-sandbox" is filled in only when the
    // variable is unset, as the second half shows.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--mine");
    configure_environment(false);
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--mine"));
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    configure_environment(false);
    QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--no-sandbox"));
}

void TestStartup::splash_ignores_clicks()
{
    QPixmap image(200, 100);
    image.fill(Qt::darkBlue);
    SafeSplashScreen splash(image);
    QVERIFY(splash.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(splash.testAttribute(Qt::WA_TransparentForMouseEvents));
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Sends the event straight to the widget, past the window system that would skip a
    // mouse-transparent window. A plain QSplashScreen hides itself on a mouse press, so this tests
    // the class's own handling.
    QApplication::sendEvent(&splash, &press);
    // Gives a hide that was put off to the event loop the chance to happen before the check.
    QTest::qWait(20);
    QVERIFY(splash.isVisible());
}

void TestStartup::version_resource()
{
    QFile file(QString::fromStdString(get_resource_path("VERSION")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString expected = QString::fromUtf8(file.readAll()).trimmed();
    QVERIFY(!expected.isEmpty());
    QCOMPARE(read_version(), expected);
    // Accepts numbers joined by dots, such as "2" or "1.4.0", and rejects a prefix or suffix as in
    // "v1.4" or "1.4-beta".
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)*$")).match(read_version()).hasMatch());
}

void TestStartup::resources_beside_the_program()
{
    // The build lays the resources out as an installed tree does.
    for (const char* name : {"resources/icon.png", "resources/splash.png", "assets/checkmark.svg", "LICENSE.txt"}) {
        const QString path = QString::fromStdString(get_resource_path(name));
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }
    const QPixmap splash(QString::fromStdString(get_resource_path("resources/splash.png")));
    // A file can exist and still not decode. A null image means that Qt could not read it, which
    // for the SVG below also happens when its image plugin is absent.
    QVERIFY(!splash.isNull());
    const QPixmap icon(QString::fromStdString(get_resource_path("resources/icon.png")));
    QCOMPARE(icon.size(), QSize(256, 256));
    const QImage checkmark(QString::fromStdString(get_resource_path("assets/checkmark.svg")));
    QVERIFY(!checkmark.isNull());
}

KESTRUNE_UI_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
