// The menu bar, its actions and shortcuts, and the selection commands.
//
// Actions whose commands are not available yet are created disabled and left
// unconnected, so that they never appear to work and do nothing.

#include "shell/main_window.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace kestrune {

namespace {

// Builds the menu bar, keeps each action in a window member so that other code can enable or
// disable it, and connects the actions to the window's handlers. Actions are created first,
// connected next, and the recent folders submenu is filled last. The selection handlers at the end
// only pass the command on to the conversation table.
QAction* add_action(QMenu* menu, const QString& text, const QKeySequence& shortcut, bool enabled)
{
    QAction* action = menu->addAction(text);
    // An empty key sequence stands for an action without a shortcut, as with Settings and the Help
    // entries.
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
    }
    action->setEnabled(enabled);
    return action;
}

}  // namespace

void MainWindow::build_menus()
{
    // Keeps the bar inside the window on platforms such as macOS, where Qt would otherwise hand it
    // to the system's menu bar.
    menuBar()->setNativeMenuBar(false);

    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("&File"));
    browse_folder_action = add_action(file_menu, QStringLiteral("Browse Folder"), QKeySequence(QStringLiteral("Ctrl+O")), true);
    new_dataset_action = add_action(file_menu, QStringLiteral("New Dataset"), QKeySequence(QStringLiteral("Ctrl+N")), true);
    // Starts disabled, like the two export actions, Statistics and Save: each stays grey until
    // something calls setEnabled(true) on it.
    save_as_action = add_action(file_menu, QStringLiteral("Save Dataset As..."), QKeySequence(QStringLiteral("Ctrl+Shift+S")), false);
    export_selection_action =
        add_action(file_menu, QStringLiteral("Export Selection"), QKeySequence(QStringLiteral("Ctrl+Shift+E")), false);
    export_filtered_action =
        add_action(file_menu, QStringLiteral("Export Filtered results"), QKeySequence(QStringLiteral("Ctrl+E")), false);
    file_menu->addSeparator();
    // Only the empty submenu is made here; rebuild_recent_folders_menu() clears and refills it, so
    // this pointer must be set before that call at the end.
    recent_menu = file_menu->addMenu(QStringLiteral("Recent Folders"));
    file_menu->addSeparator();
    settings_action = add_action(file_menu, QStringLiteral("Settings"), QKeySequence(), true);

    QMenu* edit_menu = menuBar()->addMenu(QStringLiteral("&Edit"));
    insert_convo_action =
        add_action(edit_menu, QStringLiteral("Insert New Conversation"), QKeySequence(QStringLiteral("Ctrl+Shift+I")), true);
    // Delete has no modifier, so it is also an editing key: a focused Qt text field claims it for
    // itself before the shortcut is considered.
    delete_selected_action =
        add_action(edit_menu, QStringLiteral("Delete Selected Rows"), QKeySequence(QStringLiteral("Delete")), true);

    QMenu* selection_menu = menuBar()->addMenu(QStringLiteral("&Selection"));
    select_all_action = add_action(selection_menu, QStringLiteral("Select All"), QKeySequence(QStringLiteral("Ctrl+A")), true);
    deselect_all_action =
        add_action(selection_menu, QStringLiteral("Deselect All"), QKeySequence(QStringLiteral("Ctrl+Shift+A")), true);
    inverse_selection_action =
        add_action(selection_menu, QStringLiteral("Inverse Selection"), QKeySequence(QStringLiteral("Ctrl+I")), true);
    selection_menu->addSeparator();
    // The same QAction as in the File menu, not a second one. Both entries therefore share one
    // enabled state, and Ctrl+Shift+E stays unambiguous; two actions with that shortcut in one
    // window would make Qt fire neither.
    selection_menu->addAction(export_selection_action);

    QMenu* view_menu = menuBar()->addMenu(QStringLiteral("&View"));
    statistics_action = add_action(view_menu, QStringLiteral("Statistics"), QKeySequence(QStringLiteral("Ctrl+T")), false);

    QMenu* help_menu = menuBar()->addMenu(QStringLiteral("&Help"));
    docs_action = add_action(help_menu, QStringLiteral("Documentation"), QKeySequence(), true);
    license_action = add_action(help_menu, QStringLiteral("License"), QKeySequence(), true);
    check_updates_action = add_action(help_menu, QStringLiteral("Check for Updates..."), QKeySequence(), true);
    help_menu->addSeparator();
    about_action = add_action(help_menu, QStringLiteral("About"), QKeySequence(), true);

    // Saving belongs to the window, not to a menu: its shortcut works everywhere in it.
    save_action = new QAction(QStringLiteral("&Save Conversation"), this);
    save_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    save_action->setEnabled(false);
    // A QAction's shortcut is active only once the action is added to a widget; having the window
    // as parent is not enough.
    addAction(save_action);

    // Actions that start disabled are connected here too. A disabled QAction does not emit
    // triggered, from its menu or its shortcut, so enabling it is all that is needed to bring its
    // handler into play.
    connect(browse_folder_action, &QAction::triggered, this, &MainWindow::on_open_folder_clicked);
    connect(select_all_action, &QAction::triggered, this, &MainWindow::on_select_all_clicked);
    connect(deselect_all_action, &QAction::triggered, this, &MainWindow::on_deselect_all_clicked);
    connect(inverse_selection_action, &QAction::triggered, this, &MainWindow::on_inverse_selection_clicked);
    // The connection ignores the handler's result, which _check_unsaved_changes() uses to decide
    // whether the line may be left.
    connect(save_action, &QAction::triggered, this, &MainWindow::on_save_clicked);
    connect(new_dataset_action, &QAction::triggered, this, &MainWindow::on_new_dataset_clicked);
    connect(settings_action, &QAction::triggered, this, &MainWindow::on_settings_clicked);
    connect(insert_convo_action, &QAction::triggered, this, &MainWindow::on_insert_convo_clicked);
    connect(delete_selected_action, &QAction::triggered, this, &MainWindow::on_delete_selected_clicked);
    connect(docs_action, &QAction::triggered, this, &MainWindow::_on_open_docs);
    connect(license_action, &QAction::triggered, this, &MainWindow::_on_open_license);
    connect(check_updates_action, &QAction::triggered, this, &MainWindow::_on_manual_update_check);
    connect(about_action, &QAction::triggered, this, &MainWindow::_on_show_about);
    connect(save_as_action, &QAction::triggered, this, &MainWindow::on_save_as_clicked);
    connect(export_selection_action, &QAction::triggered, this, &MainWindow::on_export_selection_clicked);
    connect(export_filtered_action, &QAction::triggered, this, &MainWindow::on_export_filtered_clicked);
    connect(statistics_action, &QAction::triggered, this, &MainWindow::on_statistics_clicked);

    // Needs recent_menu and the settings store, from which the folder list is read.
    rebuild_recent_folders_menu();
}

void MainWindow::on_select_all_clicked()
{
    // There is no check for an open file here: the table receives the call even when current_index
    // is null. The same holds for the two handlers below.
    conversation_table->select_all_visible();
}

void MainWindow::on_deselect_all_clicked()
{
    conversation_table->deselect_all_visible();
}

void MainWindow::on_inverse_selection_clicked()
{
    conversation_table->_on_inverse_all_selection();
}

}  // namespace kestrune
