/*
 * Drives the main window the way a user does, through menus, shortcuts, clicks and closing, and
 * then reads its widgets and the stored settings. The private home is wiped before each test, so
 * stored folders and window state come from the test itself. Values meant to survive a restart are
 * checked by building a second window and comparing what it picks up. Tests that need
 * conversations write a small dataset, load it and wait for the scan to end before they use the
 * index. Questions about unsaved edits are modal, so the answer has to be arranged before the
 * action that raises them.
 */
#include "ui_test_support.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "shell/file_browser.h"
#include "shell/main_window.h"
#include "shell/unsaved_changes_dialog.h"
#include "viewer/conversation_viewer.h"

#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// The text is compared as stored, so an ampersand that marks a mnemonic has to be part of the
// search text. The result is null when no entry matches.
QAction* find_action(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

QMenu* find_menu(QMainWindow& window, const QString& title)
{
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

// Keeps the order of the menu, so it can be compared directly with a list that has the newest
// folder first.
QStringList recent_entries(const MainWindow& window)
{
    QStringList entries;
    for (QAction* action : window.recent_menu->actions()) {
        entries.append(action->text());
    }
    return entries;
}

// QTRY_VERIFY keeps the event loop running between its checks, which lets the results of the scan
// arrive. A scan still running after 20 seconds fails the test.
void wait_loaded(MainWindow& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.is_scanning(), 20000);
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void menus_and_shortcuts_data();
    void menus_and_shortcuts();
    void menu_order();
    void save_action_belongs_to_the_window();
    void layout_of_the_panes();
    void first_start_title_and_maximised();
    void recent_folders_dedupe_and_limit();
    void recent_folders_single_stored_string();
    void recent_folder_that_vanished();
    void recent_folder_with_ampersand();
    void browse_and_root_change_store_last_folder();
    void window_state_round_trip();
    void maximised_close_keeps_normal_geometry();
    void close_with_unsaved_changes_data();
    void close_with_unsaved_changes();
    void unsaved_changes_dialog_layout();
    void conversation_navigation();
    void selection_menu_commands();

private:
    // Line i of the file is chat_line(i), so a test can work out the expected text of a line from
    // its number alone.
    QString dataset(int lines, const QString& name = QStringLiteral("data.jsonl"));
    QTemporaryDir _dir;
};

void TestMainWindow::initTestCase()
{
    QVERIFY(_dir.isValid());
}

// Runs before each data row as well, so a setting stored by one row is not seen by the next.
void TestMainWindow::init()
{
    wipe_private_home();
}

QString TestMainWindow::dataset(int lines, const QString& name)
{
    QByteArray bytes;
    for (int i = 0; i < lines; ++i) {
        bytes += chat_line(i);
    }
    const QString path = _dir.filePath(name);
    write_file(path, bytes);
    return path;
}

void TestMainWindow::menus_and_shortcuts_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("enabled");
    // Entries whose commands are not built yet stay disabled.
    QTest::newRow("browse") << "&File" << "Browse Folder" << "Ctrl+O" << true;
    QTest::newRow("new") << "&File" << "New Dataset" << "Ctrl+N" << true;
    QTest::newRow("save as") << "&File" << "Save Dataset As..." << "Ctrl+Shift+S" << false;
    QTest::newRow("export selection") << "&File" << "Export Selection" << "Ctrl+Shift+E" << false;
    QTest::newRow("export filtered") << "&File" << "Export Filtered results" << "Ctrl+E" << false;
    QTest::newRow("settings") << "&File" << "Settings" << "" << true;
    QTest::newRow("insert") << "&Edit" << "Insert New Conversation" << "Ctrl+Shift+I" << true;
    QTest::newRow("delete") << "&Edit" << "Delete Selected Rows" << "Del" << true;
    QTest::newRow("select all") << "&Selection" << "Select All" << "Ctrl+A" << true;
    QTest::newRow("deselect all") << "&Selection" << "Deselect All" << "Ctrl+Shift+A" << true;
    QTest::newRow("inverse") << "&Selection" << "Inverse Selection" << "Ctrl+I" << true;
    // The same entry, shortcut and state as in the File menu, because both menus show one shared
    // action.
    QTest::newRow("export in selection menu") << "&Selection" << "Export Selection" << "Ctrl+Shift+E" << false;
    QTest::newRow("statistics") << "&View" << "Statistics" << "Ctrl+T" << false;
    QTest::newRow("docs") << "&Help" << "Documentation" << "" << true;
    QTest::newRow("license") << "&Help" << "License" << "" << true;
    QTest::newRow("updates") << "&Help" << "Check for Updates..." << "" << true;
    QTest::newRow("about") << "&Help" << "About" << "" << true;
}

void TestMainWindow::menus_and_shortcuts()
{
    QFETCH(QString, menu);
    QFETCH(QString, entry);
    QFETCH(QString, shortcut);
    QFETCH(bool, enabled);
    MainWindow window;
    QMenu* found_menu = find_menu(window, menu);
    QVERIFY(found_menu != nullptr);
    QAction* action = find_action(found_menu, entry);
    QVERIFY(action != nullptr);
    // toString() gives the portable spelling by default, so the expected names do not depend on
    // the platform or the language.
    QCOMPARE(action->shortcut().toString(), shortcut);
    QCOMPARE(action->isEnabled(), enabled);
}

void TestMainWindow::menu_order()
{
    MainWindow window;
    QStringList titles;
    for (QAction* action : window.menuBar()->actions()) {
        titles.append(action->text());
    }
    QCOMPARE(titles, (QStringList{"&File", "&Edit", "&Selection", "&View", "&Help"}));
    // A native menu bar can be shown outside the window on some platforms; this one must stay
    // inside it.
    QVERIFY(!window.menuBar()->isNativeMenuBar());

    QStringList file_entries;
    for (QAction* action : find_menu(window, QStringLiteral("&File"))->actions()) {
        // Separators are written as "-", so the comparison covers the grouping of the entries as
        // well as their order.
        file_entries.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    QCOMPARE(file_entries, (QStringList{"Browse Folder", "New Dataset", "Save Dataset As...", "Export Selection",
                                        "Export Filtered results", "-", "Recent Folders", "-", "Settings"}));
    // One action object in two menus.
    QCOMPARE(find_action(find_menu(window, QStringLiteral("&Selection")), QStringLiteral("Export Selection")),
             window.export_selection_action);
    QCOMPARE(find_action(find_menu(window, QStringLiteral("&File")), QStringLiteral("Export Selection")),
             window.export_selection_action);
    QStringList help_entries;
    for (QAction* action : find_menu(window, QStringLiteral("&Help"))->actions()) {
        help_entries.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    QCOMPARE(help_entries, (QStringList{"Documentation", "License", "Check for Updates...", "-", "About"}));
}

void TestMainWindow::save_action_belongs_to_the_window()
{
    MainWindow window;
    // The action is in none of the menus, so it has to be added to the window itself for Ctrl+S to
    // work.
    QVERIFY(window.actions().contains(window.save_action));
    QCOMPARE(window.save_action->text(), QStringLiteral("&Save Conversation"));
    QCOMPARE(window.save_action->shortcut().toString(), QStringLiteral("Ctrl+S"));
    QVERIFY(!window.save_action->isEnabled());
    for (QAction* menu_action : window.menuBar()->actions()) {
        QVERIFY(!menu_action->menu()->actions().contains(window.save_action));
    }
    // The dirty flag of the viewer is the only thing changed here, so the action must follow it in
    // both directions.
    window.conversation_viewer->set_dirty(true);
    QVERIFY(window.save_action->isEnabled());
    window.conversation_viewer->set_dirty(false);
    QVERIFY(!window.save_action->isEnabled());
}

void TestMainWindow::layout_of_the_panes()
{
    MainWindow window;
    QCOMPARE(window.centralWidget(), window.splitter);
    QCOMPARE(window.splitter->widget(0), window.file_browser);
    // The stack may sit inside other widgets of the right-hand pane, so the test asks for an
    // ancestor and not for the pane itself.
    QVERIFY(window.splitter->widget(1)->isAncestorOf(window.stack));
    // Page 0 is the table and page 1 the viewer. Other tests check the current page by these
    // numbers, so changing the order breaks them.
    QCOMPARE(window.stack->widget(0), window.conversation_table);
    QCOMPARE(window.stack->widget(1), window.conversation_viewer);
    QCOMPARE(window.stack->currentIndex(), 0);
    QVERIFY(window.file_browser->theme_btn != nullptr);
    QCOMPARE(window.version, QStringLiteral(KESTRUNE_SOURCE_DIR).isEmpty() ? QString() : window.version);
    QVERIFY(!window.version.isEmpty());
    QVERIFY(!window.version.startsWith(QLatin1Char('v')));
}

void TestMainWindow::first_start_title_and_maximised()
{
    MainWindow window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune"));
    // The window has not been shown, so its state flag is tested instead of its size on screen.
    QVERIFY(window.windowState().testFlag(Qt::WindowMaximized));
    // With nothing stored, the working folder becomes the root, is saved as the last folder and is
    // the first entry of the recent list.
    QCOMPARE(window.recent_folders(), QStringList{QDir::currentPath()});
    QCOMPARE(get_settings()->value(QStringLiteral("last_folder")).toString(), QDir::currentPath());
}

void TestMainWindow::recent_folders_dedupe_and_limit()
{
    MainWindow window;
    QStringList folders;
    // Eleven folders are opened for ten places. Each is put in front, so the list should run from
    // folder10 down to folder1; folder0 and the working folder from the start have dropped out.
    for (int i = 0; i < 11; ++i) {
        const QString folder = _dir.filePath(QStringLiteral("folder%1").arg(i));
        QDir().mkpath(folder);
        folders.prepend(folder);
        window.file_browser->set_root_folder(folder);
    }
    QCOMPARE(window.recent_folders().size(), MAX_RECENT_FOLDERS);
    QCOMPARE(window.recent_folders(), folders.mid(0, 10));
    QCOMPARE(recent_entries(window), folders.mid(0, 10));

    // Opening a listed folder again moves it to the top without repeating it.
    window.file_browser->set_root_folder(folders.at(5));
    // The list runs downwards, so position 5 holds folder5. Moving it to the front must keep the
    // length at 10, without a second copy or a lost entry.
    QCOMPARE(window.recent_folders().size(), 10);
    QCOMPARE(window.recent_folders().first(), folders.at(5));
    QCOMPARE(window.recent_folders().count(folders.at(5)), 1);
    // Opening the folder that is already on top must not add it again either.
    window.file_browser->set_root_folder(folders.at(5));
    QCOMPARE(window.recent_folders().count(folders.at(5)), 1);

    // Choosing an entry opens it.
    const QString target = folders.at(3);
    // The loop ends right after the trigger, because opening a folder changes the recent list and
    // the menu built from it.
    for (QAction* action : window.recent_menu->actions()) {
        if (action->text() == target) {
            action->trigger();
            break;
        }
    }
    QTRY_COMPARE(window.file_browser->root_folder(), target);
    QCOMPARE(window.recent_folders().first(), target);
}

void TestMainWindow::recent_folders_single_stored_string()
{
    const QString folder = _dir.filePath(QStringLiteral("only"));
    QDir().mkpath(folder);
    {
        // A settings file can give back a list of one entry as a plain string, so a single string
        // has to be read as a list with one folder. The block releases the settings object before
        // the window is built and reads the values.
        const auto settings = get_settings();
        settings->setValue(QStringLiteral("recent_folders"), folder);
        settings->setValue(QStringLiteral("last_folder"), _dir.filePath(QStringLiteral("does-not-exist")));
    }
    MainWindow window;
    // The stored last folder is gone: the browser stays at the working folder, and the
    // list is as stored.
    QCOMPARE(window.file_browser->root_folder(), QDir::currentPath());
    QCOMPARE(window.recent_folders(), QStringList{folder});
    QCOMPARE(recent_entries(window), QStringList{folder});

    get_settings()->remove(QStringLiteral("recent_folders"));
    // The setting was removed without the window taking part, so the menu has to be rebuilt by
    // hand. The placeholder is disabled because it stands for no folder.
    window.rebuild_recent_folders_menu();
    QCOMPARE(recent_entries(window), QStringList{"(No recent folders)"});
    QVERIFY(!window.recent_menu->actions().first()->isEnabled());
}

void TestMainWindow::recent_folder_that_vanished()
{
    MainWindow window;
    const QString kept = _dir.filePath(QStringLiteral("kept"));
    const QString gone = _dir.filePath(QStringLiteral("gone"));
    QDir().mkpath(kept);
    QDir().mkpath(gone);
    // The folder to be deleted is opened first and the other second, so the root is a folder that
    // still exists when the deletion happens.
    window.file_browser->set_root_folder(gone);
    window.file_browser->set_root_folder(kept);
    QDir(gone).removeRecursively();
    // A vanished folder must not become the root. It is dropped from the stored list and from the
    // menu, and the current folder keeps its place at the top.
    window.open_recent_folder(gone);
    QCOMPARE(window.file_browser->root_folder(), kept);
    QVERIFY(!window.recent_folders().contains(gone));
    QVERIFY(!recent_entries(window).contains(gone));
    QCOMPARE(window.recent_folders().first(), kept);
}

void TestMainWindow::recent_folder_with_ampersand()
{
    MainWindow window;
    const QString folder = _dir.filePath(QStringLiteral("R&D"));
    QDir().mkpath(folder);
    window.file_browser->set_root_folder(folder);
    QAction* entry = window.recent_menu->actions().first();
    // A single ampersand in a menu text marks a mnemonic and is not shown, so "R&D" has to be
    // written as "R&&D".
    QCOMPARE(entry->text(), QString(folder).replace(QStringLiteral("&"), QStringLiteral("&&")));
    window.file_browser->set_root_folder(QDir::currentPath());
    // Opening another folder moved this one to second place. The entry is fetched again because
    // the pointer taken before belongs to the earlier state of the menu.
    entry = window.recent_menu->actions().at(1);
    // The folder opened must be the real path with one ampersand, not the doubled text of the
    // entry.
    entry->trigger();
    QTRY_COMPARE(window.file_browser->root_folder(), folder);
}

void TestMainWindow::browse_and_root_change_store_last_folder()
{
    MainWindow window;
    const QString folder = _dir.filePath(QStringLiteral("chosen"));
    QDir().mkpath(folder);
    window.file_browser->set_root_folder(folder);
    // The first window is still open here, so the folder has to be stored when it changes and not
    // only when the window closes.
    QCOMPARE(get_settings()->value(QStringLiteral("last_folder")).toString(), folder);
    MainWindow next;
    QCOMPARE(next.file_browser->root_folder(), folder);
}

void TestMainWindow::window_state_round_trip()
{
    QByteArray geometry;
    {
        MainWindow window;
        // A first start is maximised, so the state is cleared to get a normal geometry that can be
        // stored.
        window.setWindowState(Qt::WindowNoState);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(900, 700);
        window.splitter->setSizes({300, 600});
        window.file_browser->set_column_widths({210, 50, 50, 140});
        QVERIFY(window.close());
        // Taken from the closed window, whose geometry no longer changes, so it can be compared
        // byte for byte with the stored value.
        geometry = window.saveGeometry();
    }
    const auto settings = get_settings();
    QCOMPARE(settings->value(QStringLiteral("window_maximized")).toBool(), false);
    QCOMPARE(settings->value(QStringLiteral("window_geometry")).toByteArray(), geometry);
    QVERIFY(settings->value(QStringLiteral("splitter_sizes")).isValid());
    // Only the first column is compared, here and in the next window; 210 is the width set above.
    QCOMPARE(settings->value(QStringLiteral("file_browser_widths")).toList().first().toInt(), 210);

    MainWindow next;
    QVERIFY(!next.windowState().testFlag(Qt::WindowMaximized));
    const QList<int> sizes = next.splitter->sizes();
    QCOMPARE(sizes.size(), 2);
    QCOMPARE(next.file_browser->get_column_widths().first(), 210);
}

void TestMainWindow::maximised_close_keeps_normal_geometry()
{
    QByteArray stored;
    {
        MainWindow window;
        window.setWindowState(Qt::WindowNoState);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.close());
        stored = get_settings()->value(QStringLiteral("window_geometry")).toByteArray();
        QVERIFY(!stored.isEmpty());
    }
    // Stored as text, which is how a settings file can return a boolean. The next window must read
    // it as true and start maximised.
    get_settings()->setValue(QStringLiteral("window_maximized"), QStringLiteral("true"));
    {
        MainWindow window;
        QVERIFY(window.windowState().testFlag(Qt::WindowMaximized));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window system may apply the maximised state some time after the window appears, so
        // the test waits for it before closing.
        QTRY_VERIFY(window.isMaximized());
        QVERIFY(window.close());
    }
    const auto settings = get_settings();
    QCOMPARE(settings->value(QStringLiteral("window_maximized")).toBool(), true);
    // Closing while maximised stores the flag but leaves the geometry of the first window
    // untouched, so there is still a normal size to return to.
    QCOMPARE(settings->value(QStringLiteral("window_geometry")).toByteArray(), stored);
}

void TestMainWindow::close_with_unsaved_changes_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("closes");
    QTest::newRow("cancel") << "Cancel" << false;
    QTest::newRow("undo changes") << "Undo changes" << true;
    // No file is loaded in this test, so the save cannot succeed, and the window has to stay open
    // with the edit still pending.
    QTest::newRow("save that fails") << "Save" << false;
}

void TestMainWindow::close_with_unsaved_changes()
{
    QFETCH(QString, button);
    QFETCH(bool, closes);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.conversation_viewer->set_dirty(true);
    ModalResponder responder;
    // The button is found by its visible text, so the row name in the data must match the label
    // exactly. The text is captured by value.
    responder.on_dialog = [button](QDialog* dialog) {
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>()) {
            if (candidate->text() == button) {
                candidate->click();
            }
        }
    };
    // close() returns false when the window refuses the close event, which is what Cancel and a
    // failed save must lead to.
    QCOMPARE(window.close(), closes);
    QCOMPARE(responder.seen.size(), 1);
    QCOMPARE(responder.seen.first().title, QStringLiteral("Unsaved Changes"));
    QCOMPARE(window.isVisible(), !closes);
    // Nothing is written unless the window really closes.
    QCOMPARE(get_settings()->contains(QStringLiteral("window_maximized")), closes);
    // Only the row that closes the window clears the flag. In the other two the edit is still
    // there for another attempt.
    QCOMPARE(window.conversation_viewer->is_dirty(), !closes);
}

void TestMainWindow::unsaved_changes_dialog_layout()
{
    UnsavedChangesDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Unsaved Changes"));
    QVERIFY(dialog.minimumWidth() >= 400);
    QVERIFY(dialog.save_button->isDefault());
    QVERIFY(dialog.save_button->font().bold());
    // findChildren() lists the buttons in the order they became children, so this also fixes the
    // order in which the dialog creates them.
    const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    QStringList texts;
    for (QPushButton* b : buttons) {
        texts.append(b->text());
    }
    QCOMPARE(texts, (QStringList{"Cancel", "Undo changes", "Save"}));
    // Closing by the window button is a cancel.
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    // ask() blocks until the dialog is answered, so the answer is queued beforehand with a zero
    // timer, which fires once the dialog runs its event loop. The two calls below work the same
    // way, and the one dialog can be asked repeatedly.
    QCOMPARE(dialog.ask(), UnsavedChangesDialog::Cancel);
    QTimer::singleShot(0, dialog.discard_button, &QPushButton::click);
    QCOMPARE(dialog.ask(), UnsavedChangesDialog::Discard);
    QTimer::singleShot(0, dialog.save_button, &QPushButton::click);
    QCOMPARE(dialog.ask(), UnsavedChangesDialog::Save);
}

void TestMainWindow::conversation_navigation()
{
    const QString path = dataset(8);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    QVERIFY(window.current_index);
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - data.jsonl"));

    // Outside the file: nothing.
    window.show_conversation(8);
    // Valid lines are 0 to 7, so both 8 and -1 are refused: the table stays in front and no line
    // becomes current.
    window.show_conversation(-1);
    QCOMPARE(window.stack->currentIndex(), 0);
    QCOMPARE(window.current_line_index, qint64(-1));

    // A click on a row opens it.
    QTableView* table = window.conversation_table->table;
    const QRect cell = table->visualRect(window.conversation_table->model()->index(2, 2));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(window.stack->currentIndex(), 1);
    QCOMPARE(window.current_line_index, qint64(2));
    // The viewer returns the line without its line break, while chat_line() includes it, so one is
    // added before comparing.
    QCOMPARE(QByteArray::fromStdString(window.conversation_viewer->get_raw_line().value_or("")) + "\n", chat_line(2));

    // Previous and next follow the rows the table shows.
    window.conversation_table->model()->set_visible_rows({0, 2, 5, 7});
    window.go_next();
    QCOMPARE(window.current_line_index, qint64(5));
    window.go_next();
    window.go_next();
    QCOMPARE(window.current_line_index, qint64(7));
    window.go_prev();
    QCOMPARE(window.current_line_index, qint64(5));
    QTest::mouseClick(window.conversation_viewer->prev_btn, Qt::LeftButton);
    QCOMPARE(window.current_line_index, qint64(2));

    window.jump_to_conversation(0);
    QCOMPARE(window.current_line_index, qint64(2));
    window.jump_to_conversation(9);
    QCOMPARE(window.current_line_index, qint64(2));
    window.jump_to_conversation(4);
    QCOMPARE(window.current_line_index, qint64(3));

    // Back to the table: the row of the line last shown is selected (when visible).
    window.conversation_table->model()->reset_filter();
    QTest::mouseClick(window.conversation_viewer->back_btn, Qt::LeftButton);
    QCOMPARE(window.stack->currentIndex(), 0);
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), 3);

    // With unsaved edits, leaving the line asks first; Cancel stays.
    window.show_conversation(1);
    window.conversation_viewer->set_dirty(true);
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - data.jsonl [Modified]"));
    {
        ModalResponder responder;
        responder.on_dialog = [](QDialog* dialog) { static_cast<UnsavedChangesDialog*>(dialog)->cancel_button->click(); };
        window.go_next();
        window.show_table();
        // One question for each of the two attempts to leave, going to the next line and going
        // back to the table. Cancel must stop both, so line and page stay as they were.
        QCOMPARE(responder.seen.size(), 2);
    }
    QCOMPARE(window.current_line_index, qint64(1));
    QCOMPARE(window.stack->currentIndex(), 1);
    {
        ModalResponder responder;
        responder.on_dialog = [](QDialog* dialog) { static_cast<UnsavedChangesDialog*>(dialog)->discard_button->click(); };
        // Discarding the edit lets the move go ahead. The filter is gone, so the line after 1 is
        // 2.
        window.go_next();
        QCOMPARE(responder.seen.size(), 1);
    }
    QCOMPARE(window.current_line_index, qint64(2));
    QVERIFY(!window.conversation_viewer->is_dirty());
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrune - data.jsonl"));
}

void TestMainWindow::selection_menu_commands()
{
    const QString path = dataset(6);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    ConversationTableModel* model = window.conversation_table->model();
    model->set_visible_rows({1, 2, 4});
    window.select_all_action->trigger();
    QCOMPARE(model->checked_indices.sorted(), (std::vector<std::int64_t>{1, 2, 4}));
    // The window has not been shown, so isVisible() would be false in any case. isHidden() tells
    // whether the strip itself was hidden.
    QVERIFY(!window.conversation_table->action_strip->isHidden());
    QVERIFY(model->setData(model->index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    window.inverse_selection_action->trigger();
    QCOMPARE(model->checked_indices.sorted(), (std::vector<std::int64_t>{2}));
    window.deselect_all_action->trigger();
    QVERIFY(model->checked_indices.empty());
    QVERIFY(window.conversation_table->action_strip->isHidden());

    // The shortcuts reach the commands while the table has the keyboard focus.
    window.show();
    // Shortcuts are delivered only to an active window, so activation is awaited before the table
    // gets the focus and the keys are sent.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.conversation_table->table->setFocus();
    QTest::keyClick(window.conversation_table->table, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(model->checked_indices.sorted(), (std::vector<std::int64_t>{1, 2, 4}));
    QTest::keyClick(window.conversation_table->table, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(model->checked_indices.empty());
    QTest::keyClick(window.conversation_table->table, Qt::Key_I, Qt::ControlModifier);
    // Nothing was checked before, so the inverse covers all three visible rows.
    QCOMPARE(model->checked_indices.size(), std::int64_t(3));
}

KESTRUNE_UI_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
