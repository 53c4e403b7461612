/*
 * Checks Markdown rendering, the dialogs that show the rendered page or plain text, and the text
 * of the About box. The rendering tests pass a short source and a theme to render_markdown_page
 * and look for exact pieces of HTML, so a change of markup or style there has to be matched here.
 * The dialog tests load real pages in a web view and question them with JavaScript, which works
 * only after loading has finished. Web links end in a shared recorder that is emptied before each
 * test, so no browser has to start.
 */
#include "../viewer/web_probe.h"
#include "opened_urls.h"

#include "files/platform_utils.h"
#include "help/about_text.h"
#include "help/markdown_dialog.h"
#include "help/markdown_page.h"
#include "help/text_dialog.h"
#include "shell/main_window.h"
#include "theme/theme_manager.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>

using namespace kestrune;
using namespace kestrune_test;

class TestHelpDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void alert_blocks_data();
    void alert_blocks();
    void lower_case_alert_is_a_quotation();
    void indented_fence_in_list_item();
    void headings_get_ids_and_anchors();
    void code_blocks_are_framed();
    void github_extensions();
    void images_stay_within_the_page();
    void page_follows_the_theme_data();
    void page_follows_the_theme();
    void dialog_links_open_browser_or_scroll();
    void missing_or_broken_markdown_is_reported();
    void shipped_manual_opens_and_its_images_exist();
    void license_dialog_shows_plain_text();
    void about_text_escapes_server_version();

private:
    // QDesktopServices keeps a pointer to the handler object, so the recorder is a member and
    // outlives the test that registers it.
    OpenedUrls _opened;
};

void TestHelpDialogs::init()
{
    wipe_private_home();
    // The recorder is shared by all tests, and the link test counts its entries from zero.
    _opened.urls.clear();
}

// Each row ties the marker word to its border colour and to the heading shown in its place. The
// headings go through fromUtf8 because they contain characters outside Latin-1.
void TestHelpDialogs::alert_blocks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("heading");
    QTest::newRow("note") << "NOTE" << "#0969da" << QString::fromUtf8("ℹ️ Note");
    QTest::newRow("tip") << "TIP" << "#1a7f37" << QString::fromUtf8("💡 Tip");
    QTest::newRow("important") << "IMPORTANT" << "#8250df" << QString::fromUtf8("📢 Important");
    QTest::newRow("warning") << "WARNING" << "#9a6700" << QString::fromUtf8("⚠️ Warning");
    QTest::newRow("caution") << "CAUTION" << "#cf222e" << QString::fromUtf8("🛑 Caution");
}

void TestHelpDialogs::alert_blocks()
{
    QFETCH(QString, kind);
    QFETCH(QString, colour);
    QFETCH(QString, heading);
    // The second quoted line has no space after the angle bracket, which Markdown allows, so both
    // spellings must end up in the box. The paragraphs before and after show where the box begins
    // and ends.
    const QString markdown = QStringLiteral("Before.\n\n> [!%1]\n> First line with `code`.\n>Second **bold** line.\n\n"
                                            "After the box.\n")
                                 .arg(kind);
    const QString html = render_markdown_page(markdown, LightTheme);
    // This padding belongs to the alert box, so a count of 1 means that the quoted lines were
    // joined into a single box.
    QCOMPARE(html.count(QStringLiteral("padding: 12px 16px;")), 1);
    QVERIFY(html.contains(QStringLiteral("border-left: 4px solid %1").arg(colour)));
    QVERIFY(html.contains(QStringLiteral("bgcolor=\"%1\"").arg(LightTheme.sidebar_bg)));
    // The search includes the end of the opening tag and the closing span, so the heading must
    // fill its span exactly. indexOf gives -1 when it is missing.
    const qsizetype box = html.indexOf(QStringLiteral(">%1</span>").arg(heading));
    QVERIFY2(box > 0, qPrintable(html));
    // The slice runs from the heading to the first closing table tag after it, so the checks on it
    // cannot be met by text elsewhere on the page.
    const qsizetype end = html.indexOf(QStringLiteral("</table>"), box);
    const QString inside = html.mid(box, end - box);
    QVERIFY2(inside.contains(QStringLiteral("First line with <code>code</code>.")), qPrintable(inside));
    QVERIFY2(inside.contains(QStringLiteral("Second <strong>bold</strong> line.")), qPrintable(inside));
    QVERIFY(!inside.contains(QStringLiteral("[!")));
    // The paragraph must start after the table has closed; otherwise the box would have swallowed
    // the text that follows it.
    QVERIFY(html.indexOf(QStringLiteral("<p>After the box.</p>")) > end);
    QVERIFY(!html.contains(QStringLiteral("<blockquote>")));
}

// Only the upper-case marker makes an alert. In lower case the block stays an ordinary quotation,
// and the marker is shown as plain text.
void TestHelpDialogs::lower_case_alert_is_a_quotation()
{
    const QString html = render_markdown_page(QStringLiteral("> [!warning]\n> quoted\n"), DarkTheme);
    QVERIFY(html.contains(QStringLiteral("<blockquote>")));
    QVERIFY(html.contains(QStringLiteral("[!warning]")));
    QVERIFY(!html.contains(QString::fromUtf8("⚠️")));
}

void TestHelpDialogs::indented_fence_in_list_item()
{
    // The fence is indented by three spaces, the width of the "1. " marker, which makes it part of
    // the first list item. The longer line has five spaces: three belong to the item, so two must
    // remain in the code.
    const QString markdown = QStringLiteral(
        "1. Scan the file:\n\n"
        "   ```bash\n"
        "   kestrune-cli scan data.jsonl | grep '<count>'\n"
        "     indented more\n"
        "   ```\n"
        "2. Next step\n");
    const QString html = render_markdown_page(markdown, LightTheme);
    QVERIFY2(html.contains(QStringLiteral("<code class=\"language-bash\">")), qPrintable(html));
    // The angle brackets must be escaped, or the web view would take the word between them for a
    // tag and not show it.
    QVERIFY2(html.contains(QStringLiteral("kestrune-cli scan data.jsonl | grep '&lt;count&gt;'")), qPrintable(html));
    // The list item's own indentation goes; what is indented beyond it stays.
    QVERIFY2(html.contains(QStringLiteral("&gt;'\n  indented more")), qPrintable(html));
    QVERIFY(!html.contains(QStringLiteral("```")));
    // Still inside the list: the second item follows the code in the same list.
    const qsizetype code = html.indexOf(QStringLiteral("kestrune-cli scan"));
    // Searching backwards from the code finds the list opened before it. Together with the count
    // of 1 this shows that the code block did not end the list and start a second one.
    QVERIFY(html.lastIndexOf(QStringLiteral("<ol>"), code) >= 0);
    QVERIFY(html.indexOf(QStringLiteral("Next step"), code) > code);
    QCOMPARE(html.count(QStringLiteral("<ol>")), 1);
}

void TestHelpDialogs::headings_get_ids_and_anchors()
{
    // The ampersand is dropped while the spaces on both sides become hyphens, so "Saving &
    // exporting" turns into "saving--exporting" with two hyphens. The second heading of that name
    // gets "-1" added to keep the ids unique, and backquotes leave no trace in "the-text-tab".
    const QString markdown = QStringLiteral("# Kestrune User Manual\n\n## Saving & exporting\n\n## Saving & exporting\n\n"
                                            "### The `TEXT` tab\n\n[jump](#saving--exporting)\n");
    const QString html = render_markdown_page(markdown, LightTheme);
    // Each heading carries its name twice, as a named anchor in front and as the id of the heading
    // itself.
    QVERIFY2(html.contains(QStringLiteral("<a name=\"kestrune-user-manual\"></a><h1 id=\"kestrune-user-manual\">")),
             qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("<a name=\"saving--exporting\"></a><h2 id=\"saving--exporting\">")));
    QVERIFY(html.contains(QStringLiteral("<h2 id=\"saving--exporting-1\">")));
    QVERIFY(html.contains(QStringLiteral("<h3 id=\"the-text-tab\">")));
}

void TestHelpDialogs::code_blocks_are_framed()
{
    const QString markdown = QStringLiteral("```json\n{\"messages\": [{\"role\": \"user\", \"content\": \"<hi>\"}]}\n```\n");
    const QString html = render_markdown_page(markdown, DarkTheme);
    QVERIFY2(html.contains(QStringLiteral("border-left: 5px solid %1").arg(DarkTheme.accent_color)), qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("background: %1;\"><pre style=").arg(DarkTheme.json_bg)));
    // Quotes and angle brackets are both escaped, and the closing tag follows the last brace
    // directly, so the line break before the closing fence must not reach the page.
    QVERIFY2(html.contains(QStringLiteral("<code class=\"language-json\">{&quot;messages&quot;: [{&quot;role&quot;: "
                                          "&quot;user&quot;, &quot;content&quot;: &quot;&lt;hi&gt;&quot;}]}</code>")),
             qPrintable(html));
}

void TestHelpDialogs::github_extensions()
{
    // One source covers a table, task list items, struck-out text, a bare web address and a raw
    // HTML tag, none of which may come out as literal Markdown.
    const QString markdown = QStringLiteral(
        "| Key | Meaning |\n|---|---|\n| `Ctrl+S` | Save |\n\n- [x] done\n- [ ] open\n\n~~old~~ and "
        "https://example.org/page plus <kbd>Ctrl</kbd>\n");
    const QString html = render_markdown_page(markdown, LightTheme);
    QVERIFY(html.contains(QStringLiteral("<th>Key</th>")));
    QVERIFY(html.contains(QStringLiteral("<td><code>Ctrl+S</code></td>")));
    // The ticked and the open item each need a checkbox, hence 2.
    QCOMPARE(html.count(QStringLiteral("type=\"checkbox\"")), 2);
    QVERIFY(html.contains(QStringLiteral("<del>old</del>")));
    QVERIFY(html.contains(QStringLiteral("<a href=\"https://example.org/page\">")));
    QVERIFY(html.contains(QStringLiteral("<kbd>Ctrl</kbd>")));
}

void TestHelpDialogs::images_stay_within_the_page()
{
    // The two widths are written differently, one with a space and no semicolon, the other the
    // opposite way round, and both have to be recognised.
    const QString markdown = QStringLiteral(
        "![Table](docs/images/table.png)\n\n"
        "<img src=\"a.png\" style=\"width: 640px\">\n<br/>\n<br>\n\n"
        "<img src=\"b.png\" style=\"width:320px;\" alt=\"b\">\n");
    const QString html = render_markdown_page(markdown, LightTheme);
    QVERIFY2(html.contains(QStringLiteral("<img style=\"max-width: 100%;\" src=\"docs/images/table.png\"")),
             qPrintable(html));
    // A fixed width becomes an upper limit: 640px turns into max-width 640px with width 100%, so
    // the image shrinks in a narrow window but never grows past its intended size. An image
    // without a width only gets the 100% limit.
    QVERIFY(html.contains(QStringLiteral("<img src=\"a.png\" style=\"max-width: 640px; width: 100%;\"><br>")));
    QVERIFY(html.contains(QStringLiteral("style=\"max-width: 320px; width: 100%;\" alt=\"b\"><br>")));
    // The source has two breaks after the first image, spelled differently. The pattern matches an
    // image followed by two breaks in either spelling, so they must have been merged into one.
    static const QRegularExpression double_break(QStringLiteral("<img[^>]*><br>\\s*<br"));
    QVERIFY(!html.contains(double_break));
}

void TestHelpDialogs::page_follows_the_theme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestHelpDialogs::page_follows_the_theme()
{
    QFETCH(bool, dark);
    const Theme& theme = dark ? DarkTheme : LightTheme;
    const QString html = render_markdown_page(QStringLiteral("# Title\n"), theme);
    // Both layouts of the style sheet are accepted, with the two colours on separate lines or on
    // one.
    QVERIFY(html.contains(QStringLiteral("color: %1;\n background: %2;").arg(theme.primary_text, theme.bg_color)) ||
            html.contains(QStringLiteral("color: %1; background: %2;").arg(theme.primary_text, theme.bg_color)));
    QVERIFY(html.contains(QStringLiteral("th { background: %1; color: #fff; }").arg(theme.accent_color)));
    QVERIFY(html.contains(QStringLiteral("blockquote { border-left: 4px solid %1; padding-left: 15px; color: %2;")
                              .arg(theme.accent_color, theme.secondary_text)));
}

void TestHelpDialogs::dialog_links_open_browser_or_scroll()
{
    // Handlers are registered per scheme and apply to the whole process, so http and https are
    // both redirected here and both released at the end.
    for (const char* scheme : {"http", "https"}) {
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &_opened, "open");
    }
    QString markdown = QStringLiteral("# Top\n\n[site](https://example.org/kestrune) [down](#far-below)\n\n");
    // The filler makes the page far taller than the 800 pixel dialog, so a jump to the last
    // heading has to scroll more than 1000 pixels.
    for (int i = 0; i < 200; ++i) {
        markdown += QStringLiteral("Filler paragraph %1.\n\n").arg(i);
    }
    markdown += QStringLiteral("## Far below\n\nEnd.\n");
    MarkdownDialog dialog(render_markdown_page(markdown, LightTheme), resource_base_url(),
                          QStringLiteral("Kestrune Documentation"));
    // The spy is attached before the dialog is shown, so that a quick load cannot finish
    // unnoticed.
    QSignalSpy loaded(dialog.view, &QWebEngineView::loadFinished);
    dialog.show();
    QVERIFY(loaded.wait(20000));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Kestrune Documentation"));
    QCOMPARE(dialog.size(), QSize(1000, 800));
    QCOMPARE(dialog.close_button->text(), QStringLiteral("Close"));
    QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

    // The script ends in a plain true so that it has a simple result to hand back.
    run_js(dialog.view->page(), QStringLiteral("document.querySelector('a[href^=\"https\"]').click(); true"));
    QTRY_COMPARE(_opened.urls.size(), 1);
    QCOMPARE(_opened.urls.first(), QUrl(QStringLiteral("https://example.org/kestrune")));
    // The pause gives an unwanted navigation time to happen. Finding the heading afterwards shows
    // that the dialog still holds the manual and not the linked site.
    QTest::qWait(200);
    QVERIFY(wait_for_js(dialog.view->page(), QStringLiteral("document.getElementById('far-below') !== null")));

    run_js(dialog.view->page(), QStringLiteral("document.querySelector('a[href=\"#far-below\"]').click(); true"));
    QVERIFY(wait_for_js(dialog.view->page(), QStringLiteral("window.scrollY > 1000")));
    // Still 1: the link to a heading was handled inside the page and did not go to the browser.
    QCOMPARE(_opened.urls.size(), 1);

    QTest::mouseClick(dialog.close_button, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    for (const char* scheme : {"http", "https"}) {
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
}

void TestHelpDialogs::missing_or_broken_markdown_is_reported()
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.md"));
    // The bytes FF and FE never occur in valid UTF-8, so this file exists and can be opened but
    // cannot be decoded. That reaches a different message from the one for a missing file.
    write_file(broken, QByteArray("# Title\n\xff\xfe bad bytes\n"));
    ModalResponder responder;
    MainWindow window;
    // NOTES.md is never created. The order of these two calls fixes which message is expected at
    // index 0 and which at index 1.
    window._render_md_dialog(dir.filePath(QStringLiteral("NOTES.md")), QStringLiteral("Notes"));
    window._render_md_dialog(broken, QStringLiteral("Broken"));
    QCOMPARE(responder.seen.size(), 2);
    QCOMPARE(responder.seen[0].title, QStringLiteral("File Not Found"));
    QCOMPARE(responder.seen[0].text, QStringLiteral("Could not locate NOTES.md"));
    QCOMPARE(responder.seen[1].title, QStringLiteral("Error Loading Documentation"));
    QVERIFY(responder.seen[1].text.startsWith(QStringLiteral("Failed to open documentation: ")));
}

void TestHelpDialogs::shipped_manual_opens_and_its_images_exist()
{
    const QString manual = QString::fromStdString(get_resource_path("DOCUMENTATION.md"));
    QFile file(manual);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(manual));
    const QString text = QString::fromUtf8(file.readAll());
    // The pattern covers both ways to place an image. A Markdown image puts its path in the first
    // capture, an HTML tag in the second, and the unused capture stays empty, which is how the
    // loop picks the right one.
    static const QRegularExpression image(QStringLiteral("!\\[[^\\]]*\\]\\(([^)\\s]+)\\)|<img[^>]*src=\"([^\"]+)\""));
    const QDir folder = QFileInfo(manual).absoluteDir();
    for (auto it = image.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString source = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
        // Paths are resolved against the folder of the manual, so an image has to be shipped
        // beside it under the same relative path.
        QVERIFY2(QFileInfo::exists(folder.filePath(source)), qPrintable(source));
    }

    ModalResponder responder;
    QString title;
    bool loaded_ok = false;
    bool images_loaded = false;
    // This runs while _on_open_docs is still inside the modal dialog, so the findings are stored
    // in locals and checked after the call returns.
    responder.on_dialog = [&](QDialog* dialog) {
        title = dialog->windowTitle();
        if (auto* markdown = qobject_cast<MarkdownDialog*>(dialog)) {
            QSignalSpy loaded(markdown->view, &QWebEngineView::loadFinished);
            loaded_ok = loaded.wait(20000) && loaded.first().first().toBool();
            // A broken image also counts as complete, so its natural width must be above 0 as
            // well. The check is repeated until it holds, since images may arrive after the page.
            images_loaded = wait_for_js(markdown->view->page(),
                                        QStringLiteral("Array.from(document.images).every(i => i.complete && "
                                                       "i.naturalWidth > 0)"));
        }
        // Without this the modal dialog would stay open and _on_open_docs would not return.
        dialog->reject();
    };
    MainWindow window;
    window._on_open_docs();
    QCOMPARE(title, QStringLiteral("Kestrune Documentation"));
    QVERIFY(loaded_ok);
    QVERIFY(images_loaded);
    QVERIFY(responder.seen.size() == 1);
}

void TestHelpDialogs::license_dialog_shows_plain_text()
{
    QFile file(QString::fromStdString(get_resource_path("LICENSE.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString license = QString::fromUtf8(file.readAll());
    ModalResponder responder;
    QString title;
    QString shown;
    QSize size;
    responder.on_dialog = [&](QDialog* dialog) {
        title = dialog->windowTitle();
        size = dialog->size();
        if (auto* text = qobject_cast<TextDialog*>(dialog)) {
            shown = text->browser->toPlainText();
            QVERIFY(text->browser->isReadOnly());
            QTest::mouseClick(text->close_button, Qt::LeftButton);
        } else {
            // A dialog of another type is closed too, so the test fails on the comparisons below
            // and does not hang.
            dialog->reject();
        }
    };
    MainWindow window;
    window._on_open_license();
    QCOMPARE(title, QString::fromUtf8("Kestrune — License Agreement"));
    QCOMPARE(size, QSize(650, 500));
    QCOMPARE(shown, license);

    // Markup in a plain-text file stays text.
    TextDialog dialog(QStringLiteral("<b>not bold</b>"), QStringLiteral("t"));
    // If the text were read as HTML, the tags would be missing from the plain text.
    QCOMPARE(dialog.browser->toPlainText(), QStringLiteral("<b>not bold</b>"));
}

void TestHelpDialogs::about_text_escapes_server_version()
{
    const QUrl page(QStringLiteral("https://updates.example.org/download.html"));
    // With no newer version known, the text ends after the description, without a rule or a link.
    const QString plain = about_text(QStringLiteral("0.1.0"), QString(), page);
    QCOMPARE(plain, QStringLiteral("<h3>Kestrune</h3><p><b>Version 0.1.0</b></p><p>A professional desktop "
                                   "application for viewing and editing chat conversation datasets.</p>"));
    // The version comes from a server and is placed in rich text twice, in the notice and in the
    // link. Both places must show the tag as escaped text, and the final check rules out an
    // unescaped one anywhere.
    const QString newer = about_text(QStringLiteral("0.1.0"), QStringLiteral("2.0<script>x</script>"), page);
    QVERIFY(newer.startsWith(plain + QStringLiteral("<hr/><p style='color: #00b3d6;'>")));
    QVERIFY(newer.contains(QStringLiteral("A new version is available: v2.0&lt;script&gt;x&lt;/script&gt;</b>")));
    QVERIFY(newer.contains(
        QStringLiteral("<a href='https://updates.example.org/download.html'>Download v2.0&lt;script&gt;")));
    QVERIFY(!newer.contains(QStringLiteral("<script>")));
}

int main(int argc, char** argv)
{
    return kestrune_test::run_web_test<TestHelpDialogs>(argc, argv);
}

#include "tst_help_dialogs.moc"
