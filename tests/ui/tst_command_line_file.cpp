/*
 * Checks how a path given at start decides what MainWindow opens: a file, a folder, or something
 * that cannot be opened. startup_file_argument() is tested alone on argument lists, while the
 * window tests hand the path straight to the constructor. A file may finish loading after the
 * constructor returns, so those tests wait for current_index before checking it. init() runs
 * before every data row, but _dir is shared, so tests use file names of their own. Where a last
 * file matters, a first window loads it and is destroyed before the second is made.
 */
#include "ui_test_support.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "shell/file_browser.h"
#include "shell/main_window.h"
#include "shell/startup.h"

#include <QFileSystemModel>
#include <QSettings>
#include <QTreeView>

#include <unistd.h>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Returns at once if no scan has begun, so after a start with a path the tests wait for
// current_index first.
void wait_loaded(MainWindow& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_scanning(), 20000);
}

// Three lines in three layouts: chat_line()'s own, "contents" with "parts", and "conversations"
// with "from" and "value". The middle one ends in "\r\n", and the tests expect a line count of 3
// all the same.
QByteArray mixed_dataset()
{
    return chat_line(1, 2) +
           "{\"contents\":[{\"role\":\"user\",\"parts\":[{\"text\":\"こんにちは 😀\"}]},"
           "{\"role\":\"model\",\"parts\":[{\"text\":\"やあ\"}]}]}\r\n"
           "{\"conversations\":[{\"from\":\"human\",\"value\":\"hi\"},{\"from\":\"gpt\",\"value\":\"<think>x</think>hello\"}]}\n";
}

}  // namespace

class TestCommandLineFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void file_argument_data();
    void file_argument();
    void named_file_opens_in_its_folder();
    void named_file_wins_over_last_file();
    void second_start_uses_disk_cache();
    void unusable_path_reports_and_starts_normally_data();
    void unusable_path_reports_and_starts_normally();
    void folder_argument_becomes_root();
    void desktop_entry_and_mime_type();

private:
    QTemporaryDir _dir;
};

void TestCommandLineFile::initTestCase()
{
    QVERIFY(_dir.isValid());
}

void TestCommandLineFile::init()
{
    wipe_private_home();
}

void TestCommandLineFile::file_argument_data()
{
    // An empty expected file means that no argument counts as a file. Options are passed over
    // without taking the next argument as their value, so "--reverse" does not swallow the path
    // after it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::newRow("none") << QStringList{"kestrune"} << "";
    QTest::newRow("file") << QStringList{"kestrune", "data/chat.jsonl"} << "data/chat.jsonl";
    QTest::newRow("after an option") << QStringList{"kestrune", "--reverse", "/tmp/x.jsonl"} << "/tmp/x.jsonl";
    QTest::newRow("first of two") << QStringList{"kestrune", "a.jsonl", "b.jsonl"} << "a.jsonl";
    QTest::newRow("spaces and CJK") << QStringList{"kestrune", "my data/会話.jsonl"} << "my data/会話.jsonl";
    QTest::newRow("only options") << QStringList{"kestrune", "-style", "-reverse"} << "";
}

void TestCommandLineFile::file_argument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QCOMPARE(startup_file_argument(arguments), file);
}

void TestCommandLineFile::named_file_opens_in_its_folder()
{
    const QString folder = _dir.filePath(QStringLiteral("named folder"));
    const QString path = folder + QStringLiteral("/会話.jsonl");
    // Nothing here creates the folder first, so the test relies on write_file() to do it.
    write_file(path, mixed_dataset());
    write_file(folder + QStringLiteral("/other.jsonl"), chat_line(7));
    // Made before the window so that a dialog raised during construction would be recorded too;
    // the last check expects none.
    ModalResponder responder;
    MainWindow window(path);
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index != nullptr, 20000);
    wait_loaded(window);
    QCOMPARE(window.current_index->line_count(), std::int64_t(3));
    QCOMPARE(window._open_path, path);
    QCOMPARE(window.file_browser->root_folder(), folder);
    QCOMPARE(window.file_browser->model->filePath(window.file_browser->tree->currentIndex()), path);
    QCOMPARE(window.settings->value(QStringLiteral("last_file")).toString(), path);
    QCOMPARE(window.windowTitle(), QString::fromUtf8("Kestrune - 会話.jsonl"));
    QVERIFY(responder.seen.isEmpty());
}

void TestCommandLineFile::named_file_wins_over_last_file()
{
    const QString last = _dir.filePath(QStringLiteral("last.jsonl"));
    const QString named = _dir.filePath(QStringLiteral("sub/named.jsonl"));
    write_file(last, chat_line(1) + chat_line(2));
    write_file(named, mixed_dataset());
    {
        // The inner scope destroys this window before the next one starts. Its load leaves
        // last.jsonl as the last file, which the named path must then beat.
        MainWindow window;
        window.load_file(last);
        wait_loaded(window);
    }
    // A path written with ".." still opens the file.
    MainWindow window(_dir.path() + QStringLiteral("/sub/../sub/named.jsonl"));
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index != nullptr, 20000);
    wait_loaded(window);
    // Both sides are made canonical because the open path may still contain the "..".
    QCOMPARE(QFileInfo(window._open_path).canonicalFilePath(), QFileInfo(named).canonicalFilePath());
    QCOMPARE(window.current_index->line_count(), std::int64_t(3));
    // Gives a late reopening of the last file time to replace the named one, and then checks
    // again.
    QTest::qWait(100);
    QCOMPARE(QFileInfo(window._open_path).canonicalFilePath(), QFileInfo(named).canonicalFilePath());
}

void TestCommandLineFile::second_start_uses_disk_cache()
{
    const QString path = _dir.filePath(QStringLiteral("cached.jsonl"));
    write_file(path, mixed_dataset());
    {
        MainWindow window(path);
        QTRY_VERIFY_WITH_TIMEOUT(window.current_index != nullptr, 20000);
        wait_loaded(window);
    }
    QVERIFY(QFileInfo::exists(QString::fromStdString(get_cache_filepath(path.toStdString()))));
    MainWindow window(path);
    // There is no wait_loaded() here, since waiting would hide a scan: the index has to be there
    // with no scan running.
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index != nullptr, 20000);
    // Reused from the disk cache: no scan ran.
    QVERIFY(!window.is_scanning());
    QCOMPARE(window.current_index->line_count(), std::int64_t(3));
}

void TestCommandLineFile::unusable_path_reports_and_starts_normally_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("missing") << "missing" << "File Not Found";
    QTest::newRow("dangling link") << "dangling" << "File Not Found";
    QTest::newRow("unreadable") << "unreadable" << "Cannot Open File";
}

void TestCommandLineFile::unusable_path_reports_and_starts_normally()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    const QString last = _dir.filePath(QStringLiteral("usual.jsonl"));
    write_file(last, chat_line(1));
    // The "missing" row uses this path as it is, nowhere/missing.jsonl, in a folder that is not
    // created.
    QString path = _dir.filePath(QStringLiteral("nowhere/") + kind + QStringLiteral(".jsonl"));
    if (kind == QLatin1String("dangling")) {
        path = _dir.filePath(QStringLiteral("dangling.jsonl"));
        // QFile::link() fails if the link's name is already taken, so any old one is removed
        // first.
        QFile::remove(path);
        QVERIFY(QFile::link(_dir.filePath(QStringLiteral("gone.jsonl")), path));
    } else if (kind == QLatin1String("unreadable")) {
        if (::geteuid() == 0) {
            QSKIP("file permissions do not stop the superuser");
        }
        path = _dir.filePath(QStringLiteral("locked.jsonl"));
        write_file(path, chat_line(2));
        // Leaves only the owner's write bit, so the file exists but cannot be opened for reading.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }
    {
        // Records usual.jsonl as the last file, which the second window must fall back to after
        // reporting the bad path.
        MainWindow window;
        window.load_file(last);
        wait_loaded(window);
    }
    ModalResponder responder;
    MainWindow window(path);
    QTRY_COMPARE_WITH_TIMEOUT(responder.seen.size(), 1, 10000);
    QCOMPARE(responder.seen.first().title, title);
    QVERIFY2(responder.seen.first().text.contains(path), qPrintable(responder.seen.first().text));
    // The usual start goes on: the last file opens again.
    QTRY_VERIFY_WITH_TIMEOUT(window.current_index != nullptr, 20000);
    QCOMPARE(window._open_path, last);
}

void TestCommandLineFile::folder_argument_becomes_root()
{
    const QString folder = _dir.filePath(QStringLiteral("just a folder"));
    write_file(folder + QStringLiteral("/a.jsonl"), chat_line(1));
    ModalResponder responder;
    MainWindow window(folder);
    QTRY_COMPARE(window.file_browser->root_folder(), folder);
    // Leaves time for a late dialog or load to appear before checking that neither did. init() has
    // wiped the private home, so no last file from an earlier test should open either.
    QTest::qWait(100);
    QVERIFY(responder.seen.isEmpty());
    QVERIFY(window.current_index == nullptr);
}

void TestCommandLineFile::desktop_entry_and_mime_type()
{
    QFile entry(QStringLiteral(KESTRUNE_SOURCE_DIR "/resources/kestrune.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString desktop = QString::fromUtf8(entry.readAll());
    // The line breaks on both sides make this match the whole line, so an added option would fail.
    // %f is the desktop entry code for a single file.
    QVERIFY(desktop.contains(QStringLiteral("\nExec=kestrune %f\n")));
    QVERIFY(desktop.contains(QStringLiteral("\nMimeType=application/jsonl;application/x-ndjson;application/jsonlines;\n")));

    QFile mime(QStringLiteral(KESTRUNE_SOURCE_DIR "/resources/kestrune-jsonl.xml"));
    QVERIFY(mime.open(QIODevice::ReadOnly));
    const QString xml = QString::fromUtf8(mime.readAll());
    QVERIFY(xml.contains(QStringLiteral("<mime-type type=\"application/jsonl\">")));
    QVERIFY(xml.contains(QStringLiteral("<glob pattern=\"*.jsonl\"/>")));
    QVERIFY(xml.contains(QStringLiteral("<alias type=\"application/x-ndjson\"/>")));
}

KESTRUNE_UI_TEST_MAIN(TestCommandLineFile)
#include "tst_command_line_file.moc"
