// Platform paths, the settings store, file identities.

#include "files/platform_utils.h"
#include "files_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <fcntl.h>
#include <utime.h>

using namespace kestrune;

// Checks where the program keeps its cache and settings, how cache files are named, what tells one
// state of a file from another, and where bundled resources are found. Qt Test runs the slots one
// by one and they share no fields, so a slot builds the folders and files it needs. The slots that
// touch the cache or the settings first make a TempHome, and data files live in a QTemporaryDir
// that is deleted when the slot returns.
class TestPlatformUtils : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cache_dir_under_home_config();
    void cache_dir_follows_xdg_config_home();
    void cache_filepath_names_the_resolved_path();
    void file_identity();
    void settings_objects_share_the_store();
    void resource_path_is_absolute();
};

void TestPlatformUtils::cache_dir_under_home_config()
{
    TempHome home;
    // With this variable gone, the path has to come from the home folder's .config.
    qunsetenv("XDG_CONFIG_HOME");
    const QString expected = home.path() + "/.config/Kestrune/cache";
    // Shows that the call below has to create the missing parents too, not just the last folder.
    QVERIFY(!QFileInfo::exists(home.path() + "/.config"));
    QCOMPARE(QString::fromStdString(get_cache_dir()), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(QString::fromStdString(get_cache_dir()), expected);  // an existing folder is no error
}

void TestPlatformUtils::cache_dir_follows_xdg_config_home()
{
    TempHome home;
    const QString xdg = home.path() + "/elsewhere/cfg";
    // Nothing here creates elsewhere/cfg, so get_cache_dir must make the whole chain under it.
    qputenv("XDG_CONFIG_HOME", xdg.toUtf8());
    QCOMPARE(QString::fromStdString(get_cache_dir()), xdg + "/Kestrune/cache");
    QVERIFY(QFileInfo(xdg + "/Kestrune/cache").isDir());
}

void TestPlatformUtils::cache_filepath_names_the_resolved_path()
{
    TempHome home;
    QTemporaryDir data;
    const QString file = data.filePath("set.jsonl");
    write_bytes(file, "{}\n");
    const QString link = data.filePath("link.jsonl");
    QVERIFY(QFile::link(file, link));
    const std::string direct = get_cache_filepath(file.toStdString());
    QCOMPARE(get_cache_filepath(link.toStdString()), direct);
    // No folder named sub exists, so the path must still resolve when a part that ".." cancels is
    // missing.
    QCOMPARE(get_cache_filepath((data.path() + "/./sub/../set.jsonl").toStdString()), direct);
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(data.path().toStdString());
    const std::string relative = get_cache_filepath("set.jsonl");
    // Restored before the comparison, because a failing QCOMPARE returns from the slot and would
    // leave later slots in a deleted folder.
    std::filesystem::current_path(old_cwd);
    QCOMPARE(relative, direct);

    const QString name = QFileInfo(QString::fromStdString(direct)).fileName();
    // SHA-256 gives 32 bytes, hence 64 hex digits.
    QVERIFY(QRegularExpression("^[0-9a-f]{64}\\.cache$").match(name).hasMatch());
    QCOMPARE(QFileInfo(QString::fromStdString(direct)).path(), QString::fromStdString(get_cache_dir()));
    // The canonical path is hashed because the temporary folder may itself lie behind a symbolic
    // link.
    const QByteArray resolved = QFileInfo(file).canonicalFilePath().toUtf8();
    QCOMPARE(name, QString(QCryptographicHash::hash(resolved, QCryptographicHash::Sha256).toHex()) + ".cache");
    // other.jsonl is never written: the name depends on the path, not on the file being there.
    QVERIFY(get_cache_filepath(data.filePath("other.jsonl").toStdString()) != direct);
}

void TestPlatformUtils::file_identity()
{
    QTemporaryDir data;
    const std::string path = data.filePath("id.jsonl").toStdString();
    QVERIFY(!get_file_identity(path));
    write_bytes(QString::fromStdString(path), "[1]\n");
    const std::optional<FileIdentity> first = get_file_identity(path);
    QVERIFY(first);
    QCOMPARE(first->size, std::int64_t(4));
    // In seconds since 1970 this is September 2001, so a time left at zero fails.
    QVERIFY(first->mtime > 1e9);

    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::Append));
    f.write("[2]\n");
    f.close();
    const std::optional<FileIdentity> appended = get_file_identity(path);
    QCOMPARE(appended->size, std::int64_t(8));
    QVERIFY(!(*appended == *first));

    // Same size, another time: the identity differs by its time alone.
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    // Eight bytes again, as after the append. The write comes before utimensat because writing
    // sets a new modification time.
    write_bytes(QString::fromStdString(path), "[3]\n[4]\n");
    // UTIME_OMIT leaves the access time alone; the second entry sets the modification time.
    QVERIFY(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
    const std::optional<FileIdentity> rewritten = get_file_identity(path);
    QCOMPARE(rewritten->size, appended->size);
    // QCOMPARE allows doubles a relative error of 1e-12, here about 2 ms, so dropping the .123
    // fraction would fail.
    QCOMPARE(rewritten->mtime, 1700000000.0 + 123456789 * 1e-9);
    QVERIFY(!(*rewritten == *appended));
}

void TestPlatformUtils::settings_objects_share_the_store()
{
    TempHome home;
    const std::unique_ptr<QSettings> a = get_settings();
    const std::unique_ptr<QSettings> b = get_settings();
    QVERIFY(a.get() != b.get());
    QCOMPARE(a->organizationName(), QString("Kestrune"));
    QCOMPARE(a->applicationName(), QString("Kestrune"));
    a->setValue("last_theme", "dark");
    // b was made before the value was set, so it must see later changes and not a copy from its
    // creation.
    a->sync();
    QCOMPARE(b->value("last_theme").toString(), QString("dark"));
    a->remove("last_theme");
}

void TestPlatformUtils::resource_path_is_absolute()
{
    const QString path = QString::fromStdString(get_resource_path("resources/icon.png"));
    QVERIFY(QFileInfo(path).isAbsolute());
    QVERIFY(path.endsWith("/resources/icon.png"));
    // Run from the build tree, the base is the resource folder the build lays out beside
    // its programs (share/kestrune, as in an installed tree) when there is one, otherwise
    // the project root.
    const QString staged = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/kestrune");
    // The expected base follows the same choice at run time, so the check holds with or without a
    // staged folder.
    const QString base = QFileInfo(staged).isDir() ? staged : QStringLiteral(KESTRUNE_SOURCE_DIR);
    QCOMPARE(QString::fromStdString(get_resource_path("VERSION")), base + "/VERSION");
}

// Creates a QCoreApplication, which applicationDirPath needs, without requiring a display.
QTEST_GUILESS_MAIN(TestPlatformUtils)
#include "tst_platform_utils.moc"
