/*
 * Runs the update check against an HTTPS server on the loopback address and watches what the
 * worker, main window, settings dialog and banner make of its replies. A test stores a canned
 * reply under the check's path, then either runs the worker alone through run_worker() or gives a
 * MainWindow the address from local_server() and starts a check on it. The server records the
 * requests it gets, ModalResponder records and answers the dialogs, and the URL handlers collect
 * addresses that would have gone to the desktop. Tests that expect nothing to happen wait a short
 * while before they count, so that a late request or dialog would still be seen. The server must
 * have been started before local_server() is called, because the port is read from it at that
 * moment.
 */
#include "https_test_server.h"
#include "opened_urls.h"
#include "ui_test_support.h"

#include "shell/main_window.h"
#include "shell/settings_dialog.h"
#include "update/update_banner.h"
#include "update/update_check_worker.h"
#include "update/update_version.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// Key under which the check's reply is stored in the server's routes. The request test spells the
// same path out literally, so the two have to change together.
const QByteArray CHECK_PATH = "/check_latest_version.json";

// Arguments of `check_completed`, filled by position in run_worker(), so the field order must
// follow the signal's. An empty `error_msg` means the check succeeded, even when `latest` is empty
// too.
struct Outcome {
    QString latest;
    QString download_url;
    QString notes;
    QString error_msg;
};

}  // namespace

// Qt Test calls a `_data` slot to fill the table for the slot of the same name, then runs that
// slot once per row. init() runs before each row, not just once per function, so rows cannot see
// each other's requests or opened addresses.
class TestUpdateCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void version_comparison_data();
    void version_comparison();
    void reply_handling_data();
    void reply_handling();
    void request_is_https_get_with_user_agent();
    void redirect_to_plain_http_is_refused();
    void network_error_is_reported();
    void server_certificate_must_be_trusted();
    void manual_check_outcomes_data();
    void manual_check_outcomes();
    void newer_version_reaches_banner_and_about_box();
    void manual_check_while_one_runs_is_ignored();
    void consent_prompt_comes_once();
    void consent_yes_checks_silently_at_start();
    void build_without_update_server_never_connects();
    void settings_accept_starts_automatic_check_data();
    void settings_accept_starts_automatic_check();
    void closing_aborts_running_request();
    void banner_notes_toggle();
    void banner_shows_server_text_as_plain_text();
    void download_address_must_be_a_web_page_data();
    void download_address_must_be_a_web_page();

private:
    UpdateServer local_server() const;
    Outcome run_worker(const UpdateServer& server);
    void set_reply(const QByteArray& body, const QByteArray& status = "200 OK");

    // Started once in initTestCase() and shared by the tests; init() empties its routes and its
    // list of requests in between.
    HttpsTestServer _https;
    // Target of the URL handlers. Qt calls its `open` slot by name, so a renamed slot would
    // compile and then fail at run time.
    OpenedUrls _opened;
};

// Describes the running test server to the code under test. Its certificate is passed as an extra
// trusted one because the TLS handshake is refused without it, which
// server_certificate_must_be_trusted() shows by clearing the list.
UpdateServer TestUpdateCheck::local_server() const
{
    UpdateServer server;
    server.host = QStringLiteral("127.0.0.1");
    server.port = _https.port();
    server.extra_trusted_certificates = {_https.certificate};
    return server;
}

// Runs one worker to its end and returns what it reported. A worker that stays silent for 15
// seconds or reports more than once gives an Outcome with only `error_msg` set, for example
// "reported 2 times", so the caller's comparisons fail with a readable cause.
Outcome TestUpdateCheck::run_worker(const UpdateServer& server)
{
    UpdateCheckWorker worker(server);
    QSignalSpy spy(&worker, &UpdateCheckWorker::check_completed);
    worker.start();
    // On failure the QTRY macro executes a bare `return;`, which would not compile in a function
    // that returns an Outcome. Inside the lambda it leaves only the lambda, and the count is
    // checked again below.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 15000); }();
    // Keeps the event loop turning a little longer, so that a second report would be delivered and
    // counted.
    QTest::qWait(50);
    if (spy.count() != 1) {
        return Outcome{QString(), QString(), QString(), QStringLiteral("reported %1 times").arg(spy.count())};
    }
    const QList<QVariant> arguments = spy.first();
    return Outcome{arguments[0].toString(), arguments[1].toString(), arguments[2].toString(), arguments[3].toString()};
}

// Replaces whatever the route held before, so a test can change the reply between two checks. The
// last field is false for an immediate answer; tests that need a request left hanging insert their
// own HttpResponse with true.
void TestUpdateCheck::set_reply(const QByteArray& body, const QByteArray& status)
{
    _https.routes.insert(CHECK_PATH, HttpResponse{status, {}, body, false});
}

// If the server does not start, the failed verification here makes Qt Test skip the test functions
// instead of letting each one run into its timeout.
void TestUpdateCheck::initTestCase()
{
    const QString error = _https.start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // `file` and `javascript` are caught as well, though such addresses must be refused: if one
    // got through, it would turn up in `_opened` and fail the test rather than reach the desktop.
    for (const char* scheme : {"http", "https", "file", "javascript"}) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &_opened, "open");
    }
}

// The handlers refer to a member of this object, so they are removed before it goes away. The list
// of schemes must match the one in initTestCase().
void TestUpdateCheck::cleanupTestCase()
{
    for (const char* scheme : {"http", "https", "file", "javascript"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
}

// Brings the shared state back to zero, which the tests rely on when they compare absolute counts
// of requests and opened addresses. Settings outlive a window, so an answer to the consent prompt
// left over from one test would change what the next window does at its start.
void TestUpdateCheck::init()
{
    wipe_private_home();
    _https.routes.clear();
    _https.requests.clear();
    _opened.urls.clear();
}

void TestUpdateCheck::version_comparison_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("newer");
    QTest::newRow("padded equal") << "1.2" << "1.2.0" << false;
    // Compared as text, "10" sorts before "9" and the update would be missed; as numbers, 10 is
    // greater than 9.
    QTest::newRow("numeric not textual") << "1.9.9" << "1.10.0" << true;
    QTest::newRow("leading v") << "1.9" << "v2.0" << true;
    QTest::newRow("several v and spaces") << " 0.1.0 " << "vv0.1.0" << false;
    QTest::newRow("older") << "2.0.1" << "2.0.0" << false;
    QTest::newRow("same") << "0.1.0" << "0.1.0" << false;
    QTest::newRow("first difference decides") << "1.5.0" << "2.0.0" << true;
    // An empty installed version counts as older, so an installation that cannot tell its version
    // is still offered the update.
    QTest::newRow("no installed version") << "" << "0.0.1" << true;
    // Semantic versioning ranks a beta before its release. Here the numbers are equal and the
    // differing suffix alone is expected to count as newer, while the next row shows that equal
    // suffixes do not.
    QTest::newRow("suffix differs") << "1.0.0" << "1.0.0-beta" << true;
    QTest::newRow("suffix same") << "1.0.0-beta" << "1.0.0-beta" << false;
    // A lower-case v is dropped, as the rows above show. The upper-case one stays part of the
    // text, so the two versions differ although their digits agree.
    QTest::newRow("upper-case V is not a prefix") << "1.0" << "V1.0" << true;
    // 99999999999 does not fit into a 32-bit integer, whose largest value is 2147483647. The first
    // parts, 1 and 2, must decide without the second part upsetting the result.
    QTest::newRow("huge parts") << "1.99999999999" << "2" << true;
}

// The window has its own entry point for the comparison; both must give the same answer for each
// row.
void TestUpdateCheck::version_comparison()
{
    QFETCH(QString, current);
    QFETCH(QString, latest);
    QFETCH(bool, newer);
    QCOMPARE(is_newer_version(current, latest), newer);
    QCOMPARE(MainWindow::_is_newer_version(current, latest), newer);
}

// Pairs a status and body with what the worker must report. A JSON object without a usable version
// is still a successful reply; a wrong status, broken JSON or a body that is not an object is a
// failure, and then the other three values are expected to be empty.
void TestUpdateCheck::reply_handling_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("download_url");  // "DEFAULT": the server's download page
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("fails");

    QTest::newRow("newer with notes")
        << QByteArray("200 OK")
        << QByteArray(R"({"latest_version":"v0.2.0","download_url":"https://example.org/get","release_notes":"Faster scan\n- 😀 emoji, 日本語"})")
        << "v0.2.0" << "https://example.org/get" << QString::fromUtf8("Faster scan\n- 😀 emoji, 日本語") << false;
    QTest::newRow("only the version") << QByteArray("200 OK") << QByteArray(R"({"latest_version":"0.1.0"})")
                                      << "0.1.0" << "DEFAULT" << "" << false;
    // The missing version is no error at this level: the worker passes on an empty `latest` along
    // with the notes. The window turns that into its "Update Check Failed" box, as
    // manual_check_outcomes() expects.
    QTest::newRow("missing version") << QByteArray("200 OK") << QByteArray(R"({"release_notes":"x"})") << ""
                                     << "DEFAULT" << "x" << false;
    QTest::newRow("empty version") << QByteArray("200 OK") << QByteArray(R"({"latest_version":""})") << ""
                                   << "DEFAULT" << "" << false;
    QTest::newRow("version not a string") << QByteArray("200 OK") << QByteArray(R"({"latest_version":2})") << ""
                                          << "DEFAULT" << "" << false;
    // On failure even the download address stays empty; the default page is filled in only for a
    // reply that could be read.
    QTest::newRow("invalid JSON") << QByteArray("200 OK") << QByteArray(R"({"latest_version":"1.0",)") << ""
                                  << "" << "" << true;
    QTest::newRow("array body") << QByteArray("200 OK") << QByteArray(R"(["1.0"])") << "" << "" << "" << true;
    QTest::newRow("string body") << QByteArray("200 OK") << QByteArray(R"("1.0")") << "" << "" << "" << true;
    // The byte 0xff cannot occur in valid UTF-8, so the body must be rejected although its JSON
    // structure is complete.
    QTest::newRow("invalid UTF-8") << QByteArray("200 OK") << QByteArray("{\"latest_version\":\"1.0\xff\"}") << ""
                                   << "" << "" << true;
    QTest::newRow("empty body") << QByteArray("200 OK") << QByteArray() << "" << "" << "" << true;
    QTest::newRow("not found") << QByteArray("404 Not Found") << QByteArray("{}") << "" << "" << "" << true;
    // The body alone would announce version 9.0. Expecting a failure shows that the HTTP status
    // counts and that nothing is taken from an error page.
    QTest::newRow("server error") << QByteArray("500 Internal Server Error") << QByteArray(R"({"latest_version":"9.0"})")
                                  << "" << "" << "" << true;
}

// Serves the row's reply and compares the worker's whole report. The error is compared with
// `fails` in both directions, so an unexpected error is caught as well as a missing one.
void TestUpdateCheck::reply_handling()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, latest);
    QFETCH(QString, download_url);
    QFETCH(QString, notes);
    QFETCH(bool, fails);
    set_reply(body, status);
    const Outcome outcome = run_worker(local_server());
    QCOMPARE(!outcome.error_msg.isEmpty(), fails);
    QCOMPARE(outcome.latest, latest);
    QCOMPARE(outcome.notes, notes);
    // The marker stands for an address that contains the server's port, which is chosen at run
    // time, so the expected value is put together here.
    if (download_url == QLatin1String("DEFAULT")) {
        download_url = QStringLiteral("https://127.0.0.1:%1/download.html").arg(_https.port());
    }
    QCOMPARE(outcome.download_url, download_url);
}

// Looks at the raw request head as the server received it. A request arriving there at all shows
// that the TLS handshake succeeded.
void TestUpdateCheck::request_is_https_get_with_user_agent()
{
    set_reply(R"({"latest_version":"0.1.0"})");
    const Outcome outcome = run_worker(local_server());
    QVERIFY2(outcome.error_msg.isEmpty(), qPrintable(outcome.error_msg));
    QCOMPARE(_https.requests.size(), 1);
    const QByteArray head = _https.requests.first();
    QVERIFY2(head.startsWith("GET /check_latest_version.json HTTP/1.1\r\n"), head.constData());
    // Header names are case-insensitive, so the head is lower-cased before the search. The leading
    // line break ties the match to the start of a header line, and more text may follow the
    // client's name.
    QVERIFY2(head.toLower().contains("\r\nuser-agent: kestrune update client"), head.constData());
}

// Checks both sides of the rule on redirects: one to plain HTTP ends the check with an error, and
// one to another HTTPS address is followed to its version.
void TestUpdateCheck::redirect_to_plain_http_is_refused()
{
    // A bare listener is enough, because the test asks only whether somebody connects to it. Port
    // 0 lets the system pick a free port.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    const QByteArray location =
        "Location: http://127.0.0.1:" + QByteArray::number(plain.serverPort()) + CHECK_PATH + "\r\n";
    _https.routes.insert(CHECK_PATH, HttpResponse{"302 Found", location, {}, false});
    const Outcome outcome = run_worker(local_server());
    QVERIFY(!outcome.error_msg.isEmpty());
    QVERIFY(outcome.latest.isEmpty());
    // Incoming connections are noticed in the event loop. Without this wait the check below could
    // pass before a forbidden connection had been seen.
    QTest::qWait(100);
    QVERIFY(!plain.hasPendingConnections());

    // A redirect that stays on HTTPS is followed.
    _https.routes.insert("/moved.json", HttpResponse{"200 OK", {}, R"({"latest_version":"3.0"})", false});
    const QByteArray safe_location =
        "Location: https://127.0.0.1:" + QByteArray::number(_https.port()) + "/moved.json\r\n";
    _https.routes.insert(CHECK_PATH, HttpResponse{"302 Found", safe_location, {}, false});
    const Outcome followed = run_worker(local_server());
    QVERIFY2(followed.error_msg.isEmpty(), qPrintable(followed.error_msg));
    QCOMPARE(followed.latest, QStringLiteral("3.0"));
}

void TestUpdateCheck::network_error_is_reported()
{
    // Listening and then closing yields a port number on which nothing listens any more, so the
    // worker's connection attempt is turned away.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    UpdateServer server = local_server();
    server.port = closed.serverPort();
    closed.close();
    const Outcome outcome = run_worker(server);
    QVERIFY(!outcome.error_msg.isEmpty());
    QVERIFY(outcome.latest.isEmpty());
}

// The reply would be a perfectly good version 9.0, so a failure can come only from the
// certificate, which is no longer among the trusted ones.
void TestUpdateCheck::server_certificate_must_be_trusted()
{
    set_reply(R"({"latest_version":"9.0"})");
    UpdateServer server = local_server();
    server.extra_trusted_certificates.clear();
    const Outcome outcome = run_worker(server);
    QVERIFY(!outcome.error_msg.isEmpty());
    QVERIFY(outcome.latest.isEmpty());
}

// Each row gives the reply, the installed version and the box the user should see. `text_part` is
// a fragment of the box's text, and `banner` says whether the window should also remember the new
// version.
void TestUpdateCheck::manual_check_outcomes_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text_part");
    QTest::addColumn<bool>("banner");

    QTest::newRow("newer with notes")
        << QByteArray("200 OK") << QByteArray(R"({"latest_version":"0.2.0","release_notes":"Faster <b>scan</b>"})")
        << "0.1.0" << "Update Available"
        << "Installed: v0.1.0\nLatest: v0.2.0\n\nWhat's New in v0.2.0:\nFaster <b>scan</b>\n\nWould you like" << true;
    // The fragment runs straight from the version to the question, so a "What's New" heading
    // without notes below it would break the match.
    QTest::newRow("newer without notes") << QByteArray("200 OK") << QByteArray(R"({"latest_version":"1.0"})")
                                         << "0.1.0" << "Update Available"
                                         << "Installed: v0.1.0\nLatest: v1.0\n\nWould you like" << true;
    // With no installed version the text ends in a bare "v" and the update is still offered, in
    // line with the empty version in version_comparison_data().
    QTest::newRow("no VERSION file") << QByteArray("200 OK") << QByteArray(R"({"latest_version":"0.1.0"})") << ""
                                     << "Update Available" << "Installed: v\nLatest: v0.1.0" << true;
    // "0.1" is padded to 0.1.0 and equals the installed version. The box shows the installed
    // spelling, not the server's.
    QTest::newRow("up to date") << QByteArray("200 OK") << QByteArray(R"({"latest_version":"0.1"})") << "0.1.0"
                                << "Up to Date" << "You are up to date!\n\nKestrune v0.1.0 is the latest version."
                                << false;
    QTest::newRow("missing version") << QByteArray("200 OK") << QByteArray(R"({"download_url":"https://x.org"})")
                                     << "0.1.0" << "Update Check Failed"
                                     << "Received an empty or invalid response from the update server." << false;
    QTest::newRow("invalid JSON") << QByteArray("200 OK") << QByteArray("<html>") << "0.1.0"
                                  << "Update Check Failed" << "Could not connect to the update server.\n\nDetails: "
                                  << false;
    QTest::newRow("server error") << QByteArray("503 Service Unavailable") << QByteArray() << "0.1.0"
                                  << "Update Check Failed" << "\n\nPlease check your internet connection." << false;
}

// Answers the box with No, so that no row may open an address. The server and version are set
// between constructing the window and starting the check, which keeps the result independent of
// the version the build carries.
void TestUpdateCheck::manual_check_outcomes()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, installed);
    QFETCH(QString, title);
    QFETCH(QString, text_part);
    QFETCH(bool, banner);
    set_reply(body, status);
    ModalResponder responder(QMessageBox::No);
    MainWindow window;
    window.update_server = local_server();
    window.version = installed;
    window._on_manual_update_check();
    QTRY_COMPARE_WITH_TIMEOUT(responder.seen.size(), 1, 15000);
    QCOMPARE(responder.seen.first().title, title);
    QVERIFY2(responder.seen.first().text.contains(text_part), qPrintable(responder.seen.first().text));
    // The window is never shown, so isVisible() would be false for the banner in any case.
    // isVisibleTo() asks whether it would appear if the window did.
    QCOMPARE(window.update_banner->isVisibleTo(&window), banner);
    // The version is remembered exactly in the rows that show the banner, so neither an up-to-date
    // reply nor a failed check may leave one behind.
    QCOMPARE(!window.latest_version.isEmpty(), banner);
    QVERIFY(_opened.urls.isEmpty());
}

void TestUpdateCheck::newer_version_reaches_banner_and_about_box()
{
    set_reply(R"({"latest_version":"0.3.0","download_url":"https://example.org/kestrune","release_notes":"Notes"})");
    {
        // Yes opens the reply's download address.
        ModalResponder responder(QMessageBox::Yes);
        // This window goes through a complete check first, so the about box has a newer version to
        // report.
        MainWindow window;
        window.update_server = local_server();
        window.version = QStringLiteral("0.1.0");
        window._on_manual_update_check();
        // The address is opened after the box has been answered, so waiting for it also waits for
        // the reply and the answer.
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls.size(), 1, 15000);
        QCOMPARE(_opened.urls.first(), QUrl(QStringLiteral("https://example.org/kestrune")));
        QCOMPARE(window.latest_version, QStringLiteral("0.3.0"));
        QCOMPARE(window.download_url, QStringLiteral("https://example.org/kestrune"));
        QCOMPARE(window.update_banner->version_str, QStringLiteral("0.3.0"));
        QCOMPARE(window.update_banner->notes, QStringLiteral("Notes"));

        // The about box names the new version and links to the server's own download page.
        window._on_show_about();
        // The first recorded box is the update question, the second the about box. Its link must
        // lead to the test server although the reply named example.org.
        QTRY_COMPARE(responder.seen.size(), 2);
        QCOMPARE(responder.seen.last().title, QStringLiteral("About Kestrune"));
        const QString about = responder.seen.last().text;
        QVERIFY2(about.contains(QStringLiteral("A new version is available: v0.3.0")), qPrintable(about));
        QVERIFY2(about.contains(QStringLiteral("<a href='https://127.0.0.1:%1/download.html'>Download v0.3.0 here</a>")
                                    .arg(_https.port())),
                 qPrintable(about));
    }
    {
        // Without a newer version the about box ends after the description.
        ModalResponder responder;
        // A fresh window knows of no newer version until it has made a check, and none is started
        // here.
        MainWindow window;
        window.update_server = local_server();
        window._on_show_about();
        QTRY_COMPARE(responder.seen.size(), 1);
        QVERIFY(responder.seen.first().text.endsWith(
            QStringLiteral("viewing and editing chat conversation datasets.</p>")));
        QVERIFY(responder.seen.first().text.contains(QStringLiteral("<b>Version ") + window.version + "</b>"));
    }
}

// Holds the first request open so that two further clicks fall into the time it is running. They
// must neither send a request nor be queued for later.
void TestUpdateCheck::manual_check_while_one_runs_is_ignored()
{
    _https.routes.insert(CHECK_PATH, HttpResponse{"200 OK", {}, {}, true});
    ModalResponder responder(QMessageBox::No);
    MainWindow window;
    window.update_server = local_server();
    window.version = QStringLiteral("0.1.0");
    window._on_manual_update_check();
    // Waits until the request has reached the server, so that the first check is certainly under
    // way when the next ones are started.
    QTRY_COMPARE_WITH_TIMEOUT(_https.requests.size(), 1, 15000);
    window._on_manual_update_check();
    window._on_manual_update_check();
    QTest::qWait(300);
    QCOMPARE(_https.requests.size(), 1);
    // Answers the held request. One box for three calls shows that the ignored ones did not report
    // either.
    _https.release(HttpResponse{"200 OK", {}, R"({"latest_version":"0.1.0"})", false});
    QTRY_COMPARE_WITH_TIMEOUT(responder.seen.size(), 1, 15000);
    QCOMPARE(responder.seen.first().title, QStringLiteral("Up to Date"));

    // Once the first has finished, a new check goes out.
    set_reply(R"({"latest_version":"0.1.0"})");
    // The route was replaced before this call, because the old one would have held the new request
    // as well.
    window._on_manual_update_check();
    QTRY_COMPARE_WITH_TIMEOUT(responder.seen.size(), 2, 15000);
    QCOMPARE(_https.requests.size(), 2);
}

// The first window asks and stores the refusal, and a second window reads the same settings. The
// reply offers version 5.0, so an unwanted check would show up both as a request and as a visible
// banner.
void TestUpdateCheck::consent_prompt_comes_once()
{
    set_reply(R"({"latest_version":"5.0"})");
    ModalResponder responder(QMessageBox::No);
    {
        MainWindow window;
        window.update_server = local_server();
        window._initiate_update_checking();
        // Compared without waiting: the prompt has to be answered before the call returns.
        QCOMPARE(responder.seen.size(), 1);
        QCOMPARE(responder.seen.first().title, QStringLiteral("Automatic Update Checking"));
        QVERIFY(responder.seen.first().text.contains(
            QStringLiteral("latest version from 127.0.0.1. No personal data, datasets, or telemetry are ever sent.")));
        QCOMPARE(window.settings->value(QStringLiteral("has_prompted_update_check")).toBool(), true);
        QCOMPARE(window.settings->value(QStringLiteral("auto_check_updates")).toBool(), false);
    }
    MainWindow again;
    again.update_server = local_server();
    again._initiate_update_checking();
    QTest::qWait(300);
    QCOMPARE(responder.seen.size(), 1);
    QVERIFY(_https.requests.isEmpty());
    QVERIFY(again.update_banner->isHidden());
}

// Calls the start-up routine three times on one window: up to date, unreadable reply, newer
// version. The recorded dialogs must stay at one, the consent prompt of the first call.
void TestUpdateCheck::consent_yes_checks_silently_at_start()
{
    set_reply(R"({"latest_version":"0.1.0"})");
    ModalResponder responder(QMessageBox::Yes);
    MainWindow window;
    window.update_server = local_server();
    window.version = QStringLiteral("0.1.0");
    window._initiate_update_checking();
    QCOMPARE(window.settings->value(QStringLiteral("auto_check_updates")).toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(_https.requests.size(), 1, 15000);
    // The request reaching the server does not mean the worker is done. Its end is awaited too,
    // and the pause after it gives a wrongly shown box time to appear.
    QTRY_VERIFY(!window._update_worker->isRunning());
    QTest::qWait(200);
    // Up to date, failing or not: an automatic check shows nothing but the prompt.
    QCOMPARE(responder.seen.size(), 1);

    set_reply("not json");
    window._initiate_update_checking();
    QTRY_COMPARE_WITH_TIMEOUT(_https.requests.size(), 2, 15000);
    QTRY_VERIFY(!window._update_worker->isRunning());
    QTest::qWait(200);
    QCOMPARE(responder.seen.size(), 1);

    // A newer version found automatically shows the banner only.
    set_reply(R"({"latest_version":"0.2.0"})");
    window._initiate_update_checking();
    QTRY_VERIFY_WITH_TIMEOUT(window.update_banner->isVisibleTo(&window), 15000);
    QCOMPARE(responder.seen.size(), 1);
}

// A default-constructed UpdateServer stands for a build that has no server configured. Automatic
// checks are switched on beforehand, so it is the lacking server, not lacking consent, that must
// keep the window quiet.
void TestUpdateCheck::build_without_update_server_never_connects()
{
    set_reply(R"({"latest_version":"9.0"})");
    ModalResponder responder(QMessageBox::Yes);
    MainWindow window;
    window.update_server = UpdateServer{};
    window.settings->setValue(QStringLiteral("auto_check_updates"), true);
    window._initiate_update_checking();
    // No prompt appears and the flag stays unset, so the question is not used up and can still be
    // asked once a server is configured.
    QCOMPARE(responder.seen.size(), 0);
    QVERIFY(!window.settings->contains(QStringLiteral("has_prompted_update_check")));
    window._on_manual_update_check();
    QTRY_COMPARE(responder.seen.size(), 1);
    QCOMPARE(responder.seen.first().title, QStringLiteral("Check for Updates"));
    QVERIFY(responder.seen.first().text.contains(QStringLiteral("no update server")));
    // The pointer is still null, so no worker was created at all, not even one that failed early.
    QVERIFY(window._update_worker.isNull());
    QTest::qWait(200);
    QVERIFY(_https.requests.isEmpty());
}

// `requests` is the number of requests expected after OK. Only the first row sends one: an
// unticked box, a newer version already known or a lacking server each prevent it.
void TestUpdateCheck::settings_accept_starts_automatic_check_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QString>("known_latest");
    QTest::addColumn<int>("requests");
    QTest::newRow("ticked: checks at once") << true << true << QString() << 1;
    QTest::newRow("not ticked: no check") << true << false << QString() << 0;
    QTest::newRow("newer version already known") << true << true << QStringLiteral("9.0") << 0;
    QTest::newRow("build without update server") << false << true << QString() << 0;
}

void TestUpdateCheck::settings_accept_starts_automatic_check()
{
    QFETCH(bool, server);
    QFETCH(bool, ticked);
    QFETCH(QString, known_latest);
    QFETCH(int, requests);
    set_reply(R"({"latest_version":"0.1.0"})");
    ModalResponder responder(QMessageBox::Yes);
    // The click is queued with a zero timer so that it arrives when the dialog's own event loop is
    // running. Using the dialog as context drops the call if the dialog is gone by then, and the
    // cast leaves other dialogs alone.
    responder.on_dialog = [ticked](QDialog* dialog) {
        if (auto* settings = qobject_cast<SettingsDialog*>(dialog)) {
            QTimer::singleShot(0, settings, [settings, ticked] {
                settings->auto_check_updates_cb->setChecked(ticked);
                settings->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            });
        }
    };
    MainWindow window;
    window.update_server = server ? local_server() : UpdateServer{};
    window.version = QStringLiteral("0.1.0");
    window.latest_version = known_latest;
    window.on_settings_clicked();
    // When no check is expected, the worker pointer must still be null once the dialog has been
    // accepted. When one is, the test waits for its end before counting again.
    if (requests > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(_https.requests.size(), qsizetype(requests), 15000);
        QTRY_VERIFY(!window._update_worker->isRunning());
    } else {
        QVERIFY(window._update_worker.isNull());
    }
    QTest::qWait(200);
    QCOMPARE(_https.requests.size(), qsizetype(requests));
    // An automatic check shows nothing, whatever the reply.
    QCOMPARE(responder.seen.size(), 1);
}

// Closes the window while the server is still holding the reply, and checks that the worker ends
// and the connection is dropped.
void TestUpdateCheck::closing_aborts_running_request()
{
    _https.routes.insert(CHECK_PATH, HttpResponse{"200 OK", {}, {}, true});
    ModalResponder responder(QMessageBox::No);
    MainWindow window;
    window.update_server = local_server();
    window.show();
    window._on_manual_update_check();
    QTRY_COMPARE_WITH_TIMEOUT(_https.requests.size(), 1, 15000);
    QVERIFY(window._update_worker->isRunning());
    QVERIFY(window.close());
    // There is no wait in between, so close() itself must have brought the worker to an end before
    // returning.
    QVERIFY(!window._update_worker->isRunning());
    // The server learns of the dropped connection through the event loop, hence the wait here.
    QTRY_COMPARE_WITH_TIMEOUT(_https.closed_by_client, 1, 15000);
    QTest::qWait(200);
    // The aborted request reports to nobody: no "Update Check Failed" while closing.
    QCOMPARE(responder.seen.size(), 0);
}

void TestUpdateCheck::banner_notes_toggle()
{
    // The banner sits in a host that is really shown, because isVisible() is true only if the
    // parents are visible too. It must stay hidden until an update is announced.
    QWidget host;
    UpdateBanner banner(&host);
    host.show();
    QVERIFY(banner.isHidden());
    banner.show_update(QStringLiteral("2.0.0"), QStringLiteral("https://example.org/dl"),
                       QStringLiteral("\n  Line one\nLine two  \n"));
    QVERIFY(banner.isVisible());
    // Blank space around the notes is trimmed, while the line break between the two lines is kept.
    QCOMPARE(banner.notes, QStringLiteral("Line one\nLine two"));
    QVERIFY(banner.expand_button->isVisible());
    QVERIFY(!banner.notes_label->isVisible());
    QCOMPARE(banner.expand_button->text(), QStringLiteral("▼"));
    QTest::mouseClick(banner.expand_button, Qt::LeftButton);
    QVERIFY(banner.notes_label->isVisible());
    QCOMPARE(banner.expand_button->text(), QStringLiteral("▲"));
    QCOMPARE(banner.notes_label->text(), QStringLiteral("Line one\nLine two"));
    QTest::mouseClick(banner.expand_button, Qt::LeftButton);
    QVERIFY(!banner.notes_label->isVisible());
    QCOMPARE(banner.expand_button->text(), QStringLiteral("▼"));

    // A later announcement without notes folds them away and hides the button.
    banner._toggle_notes();
    // The notes were unfolded just before, so this call has something to fold away. Leaving out
    // the third argument means there are no notes.
    banner.show_update(QStringLiteral("2.0.1"), QStringLiteral("https://example.org/dl"));
    QVERIFY(!banner.expand_button->isVisible());
    QVERIFY(!banner.notes_label->isVisible());
    QCOMPARE(banner.expand_button->text(), QStringLiteral("▼"));

    QTest::mouseClick(banner.close_button, Qt::LeftButton);
    QVERIFY(banner.isHidden());
    QCOMPARE(banner.objectName(), QStringLiteral("UpdateBanner"));
    QCOMPARE(banner.link_button->text(), QStringLiteral("Download Update"));
}

// The two labels need different protection. The notes label is set to plain text and keeps the
// markup as literal characters; the message label has bold markup of its own, so the version is
// escaped before it goes in.
void TestUpdateCheck::banner_shows_server_text_as_plain_text()
{
    UpdateBanner banner;
    banner.show_update(QStringLiteral("2.0<img src=x onerror=alert(1)>"), QStringLiteral("https://example.org"),
                       QStringLiteral("<b>bold?</b> & <a href='file:///etc/passwd'>link</a>"));
    // text() returns the same string whatever the format, so the format has to be checked by
    // itself.
    QCOMPARE(banner.notes_label->textFormat(), Qt::PlainText);
    QCOMPARE(banner.notes_label->text(), QStringLiteral("<b>bold?</b> & <a href='file:///etc/passwd'>link</a>"));
    QCOMPARE(banner.message_label->text(),
             QStringLiteral("A new version is available: <b>v2.0&lt;img src=x onerror=alert(1)&gt;</b>"));
}

void TestUpdateCheck::download_address_must_be_a_web_page_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://example.org/download.html" << true;
    QTest::newRow("http") << "http://example.org/download" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("no scheme") << "example.org/download" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("https without host") << "https:///path" << false;
}

void TestUpdateCheck::download_address_must_be_a_web_page()
{
    QFETCH(QString, url);
    QFETCH(bool, opened);
    ModalResponder responder;
    UpdateBanner banner;
    banner.show_update(QStringLiteral("9.9"), url, QString());
    QTest::mouseClick(banner.link_button, Qt::LeftButton);
    // A click must lead to exactly one of two results, an opened address or a refusal box. Waiting
    // for the sum covers both, and the next line tells them apart.
    QTRY_COMPARE(responder.seen.size() + _opened.urls.size(), 1);
    QCOMPARE(_opened.urls.size(), opened ? 1 : 0);
    if (opened) {
        QCOMPARE(_opened.urls.first(), QUrl(url));
    } else {
        QCOMPARE(responder.seen.first().title, QStringLiteral("Download Address Refused"));
        QVERIFY(responder.seen.first().text.contains(url));
    }
}

KESTRUNE_UI_TEST_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
