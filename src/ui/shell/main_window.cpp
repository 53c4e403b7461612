// Construction of the main window, its panes and their wiring, window state, modes and
// navigation, the title and closing.

#include "shell/main_window.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "lines/scan_worker.h"
#include "shell/file_browser.h"
#include "shell/file_drop.h"
#include "shell/ui_state_records.h"
#include "stats/statistics_controller.h"
#include "update/update_banner.h"
#include "table/conversation_table_model.h"
#include "validation/validators.h"
#include "viewer/conversation_viewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Builds the window around a splitter: the folder pane on the left and, on the right, an update
// banner above a two-page stack with the table as page 0 and the viewer as page 1. Signals from
// the panes mostly end in slots of the window, which keeps the open file in current_index and the
// shown line in current_line_index. Construction depends on its order: settings and validators,
// then widgets, then the stored state, then the theme. Leaving the viewer's page or closing goes
// through _check_unsaved_changes, which can refuse. closeEvent stores the layout that
// restore_ui_state reads at the next start.
QList<int> int_list(const QVariant& value)
{
    QList<int> result;
    for (const QVariant& item : value.toList()) {
        bool ok = false;
        const int number = item.toInt(&ok);
        // An entry that does not convert is dropped, so the result can be shorter than the stored
        // list: "350", "x", "850" gives 350 and 850.
        if (ok) {
            result.append(number);
        }
    }
    return result;
}

QVariantList to_variant_list(const QList<int>& values)
{
    QVariantList list;
    for (int value : values) {
        list.append(value);
    }
    return list;
}

}  // namespace

MainWindow::MainWindow(const QString& startup_file)
{
    version = read_version();
    // Works before build_ui because current_index is still null: the plain title is set and the
    // viewer is not consulted.
    _update_window_title();
    resize(1200, 800);

    settings = get_settings();
    theme_manager.set_theme(settings->value(QStringLiteral("last_theme"), ThemeManager::LIGHT).toString());

    _system_validators = get_system_validators();
    for (const auto& validator : _system_validators) {
        // Only validators that show a toggle take their state from the settings; the others keep
        // their built-in value, which is also the default for a key never stored.
        if (validator->show_enabled_toggle) {
            const QString key = QStringLiteral("val_enabled_") + QString::fromStdString(validator->validator_id);
            validator->enabled = settings->value(key, validator->enabled).toBool();
        }
    }

    _file_poll_timer = new QTimer(this);
    // Once started, the timer looks at the open file every 5000 ms, that is every 5 seconds.
    // Nothing starts it here, as no file is open yet.
    _file_poll_timer->setInterval(5000);
    connect(_file_poll_timer, &QTimer::timeout, this, &MainWindow::_check_file_changed);

    build_ui();
    // Dereferences the splitter and the folder pane, so it has to follow build_ui.
    restore_ui_state(startup_file);
    apply_theme();
}

MainWindow::~MainWindow()
{
    // A scan or count still running reports to nobody.
    _cancel_token_count();
    // Makes the running scan an older one, so a report it has already queued is ignored.
    ++_scan_generation;
    if (_scan_worker) {
        _scan_worker->cancel();
        // Cancelling is only a request; the wait keeps the window's members alive until the worker
        // has really ended.
        _scan_worker->wait();
    }
    wait_for_file_cache_writes();
    // The panes are deleted by the base destructor, after this window's own part: what
    // they emit while going must not reach it.
    for (QObject* child : findChildren<QObject*>()) {
        // Cuts the links from this child to the window, including lambdas connected with the
        // window as their context. Links between two children stay.
        child->disconnect(this);
    }
}

void MainWindow::build_ui()
{
    build_menus();

    splitter = new QSplitter(Qt::Horizontal, this);
    file_browser = new FileBrowser(QString(), [this] { toggle_theme(); }, splitter);

    auto* right = new QWidget(splitter);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);
    update_banner = new UpdateBanner(right);
    right_layout->addWidget(update_banner);
    stack = new QStackedWidget(right);
    conversation_table = new ConversationTable(stack);
    conversation_viewer = new ConversationViewer(&theme_manager, stack);
    // The order of these two calls fixes the page numbers that the rest of the window compares
    // with: 0 for the table, 1 for the viewer.
    stack->addWidget(conversation_table);
    stack->addWidget(conversation_viewer);
    right_layout->addWidget(stack);

    splitter->addWidget(file_browser);
    splitter->addWidget(right);
    // 350 and 850 add up to the 1200 pixels the constructor asks for. Sizes stored by an earlier
    // run replace them in restore_ui_state.
    splitter->setSizes({350, 850});
    setCentralWidget(splitter);
    // Called for its side effect: QMainWindow creates the status bar on first use.
    statusBar();

    statistics_controller = new StatisticsController(this, conversation_table);

    // Has to come after all panes exist, since it connects their signals and reaches into the
    // table's model.
    connect_panes();
    new FileDropFilter(this, [this](const QString& path) { open_dropped_path(path); });
    QTimer::singleShot(3000, this, &MainWindow::_initiate_update_checking);
}

void MainWindow::connect_panes()
{
    // A lambda, because load_file has a second parameter that the signal does not supply; the call
    // leaves restore_mode at its default, false.
    connect(file_browser, &FileBrowser::file_selected, this, [this](const QString& path) { load_file(path); });
    connect(file_browser, &FileBrowser::root_folder_changed, this, &MainWindow::on_root_folder_changed);
    connect(conversation_table, &ConversationTable::conversation_selected, this, &MainWindow::show_conversation);
    connect(conversation_viewer, &ConversationViewer::back_requested, this, &MainWindow::show_table);
    connect(conversation_viewer, &ConversationViewer::prev_requested, this, &MainWindow::go_prev);
    connect(conversation_viewer, &ConversationViewer::next_requested, this, &MainWindow::go_next);
    connect(conversation_viewer, &ConversationViewer::jump_requested, this, &MainWindow::jump_to_conversation);
    connect(conversation_viewer, &ConversationViewer::dirty_state_changed, this, &MainWindow::on_dirty_state_changed);
    connect(conversation_viewer, &ConversationViewer::save_requested, this, &MainWindow::on_save_clicked);
    // The viewer handles its own revert; the window hears of it only through signals such as
    // dirty_state_changed.
    connect(conversation_viewer, &ConversationViewer::revert_requested, conversation_viewer,
            &ConversationViewer::on_revert_clicked);
    connect(stack, &QStackedWidget::currentChanged, this, &MainWindow::_on_mode_changed);
    connect(conversation_table, &ConversationTable::filter_changed, this, [this] { _save_current_file_state(); });
    connect(conversation_table, &ConversationTable::settings_collapse_toggled, this,
            [this] { _save_current_file_state(); });
    connect(conversation_table, &ConversationTable::role_config_changed, this, &MainWindow::_on_role_config_changed);
    connect(conversation_table, &ConversationTable::turn_counting_options_changed, this,
            &MainWindow::_on_turn_counting_options_changed);
    connect(conversation_table, &ConversationTable::token_options_changed, this, &MainWindow::_on_token_options_changed);
    connect(conversation_table, &ConversationTable::token_counts_wanted, this, &MainWindow::_apply_token_options);
    connect(conversation_table, &ConversationTable::insert_requested, this, &MainWindow::on_insert_requested);
    connect(conversation_table, &ConversationTable::bulk_delete_requested, this, &MainWindow::on_bulk_delete_requested);
    connect(file_browser, &FileBrowser::file_deleted, this, &MainWindow::_on_file_deleted);
    ConversationTableModel* model = conversation_table->model();
    // Rows can change by a new layout, by changed data or by a full reset, and the model announces
    // each with a different signal, so all three lead to the same update of the actions.
    connect(model, &QAbstractItemModel::layoutChanged, this, &MainWindow::_update_dataset_actions_enabled);
    connect(model, &QAbstractItemModel::dataChanged, this, &MainWindow::_update_dataset_actions_enabled);
    connect(model, &QAbstractItemModel::modelReset, this, &MainWindow::_update_dataset_actions_enabled);
}

void MainWindow::restore_ui_state(const QString& startup_file)
{
    const QVariant geometry = settings->value(QStringLiteral("window_geometry"));
    if (geometry.isValid()) {
        restoreGeometry(geometry.toByteArray());
    }
    const QVariant maximized = settings->value(QStringLiteral("window_maximized"), false);
    // Without a stored geometry, as on a first start, the window opens maximized whatever the flag
    // says. The geometry is applied before this, so leaving the maximized state can return to it.
    if (maximized.toBool() || !geometry.isValid()) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    const QVariant splitter_sizes = settings->value(QStringLiteral("splitter_sizes"));
    if (splitter_sizes.isValid()) {
        splitter->setSizes(int_list(splitter_sizes));
    }
    const QVariant browser_widths = settings->value(QStringLiteral("file_browser_widths"));
    if (browser_widths.isValid()) {
        file_browser->set_column_widths(int_list(browser_widths));
    }

    const QString last_folder = settings->value(QStringLiteral("last_folder"), QDir::currentPath()).toString();
    // A stored folder that no longer exists is skipped, and the pane keeps the empty root it was
    // built with.
    if (QFileInfo(last_folder).isDir()) {
        file_browser->set_root_folder(last_folder);
    }
    const QString last_file = settings->value(QStringLiteral("last_file")).toString();
    const bool has_last_file = !last_file.isEmpty() && QFileInfo::exists(last_file);
    if (!startup_file.isEmpty()) {
        // A file named on the command line wins; when it cannot be opened the start
        // goes on as usual.
        QTimer::singleShot(0, this, [this, startup_file, last_file, has_last_file] {
            // Runs on the first turn of the event loop, when the constructor has finished. The
            // paths are captured by value because the locals are gone by then. The last file is
            // tried only if the startup file fails to open.
            if (!open_startup_file(startup_file) && has_last_file) {
                _deferred_restore_file(last_file);
            }
        });
    } else if (has_last_file) {
        QTimer::singleShot(0, this, [this, last_file] { _deferred_restore_file(last_file); });
    }
}

void MainWindow::show_table()
{
    // Only the viewer's page can hold an edit, so the question is asked only from there; a refusal
    // keeps the viewer open.
    if (stack->currentIndex() == 1 && !_check_unsaved_changes()) {
        return;
    }
    // A real change of page emits currentChanged, and _on_mode_changed then selects the row of the
    // conversation just left.
    stack->setCurrentIndex(0);
}

void MainWindow::_on_mode_changed(int index)
{
    // -1 means that no conversation has been shown for this file, so there is no row to select.
    if (index == 0 && current_line_index >= 0) {
        conversation_table->select_row(current_line_index);
    }
}

void MainWindow::show_conversation(qint64 line_index)
{
    // Lines count from 0: with 10 lines, 0 to 9 pass and 10 is turned away.
    if (!current_index || line_index < 0 || line_index >= current_index->line_count()) {
        return;
    }
    if (stack->currentIndex() == 1 && !_check_unsaved_changes()) {
        // The viewer stays on its old line, so the table's selection is put back to match it.
        conversation_table->select_row(current_line_index);
        return;
    }
    conversation_viewer->highlighted_vids = conversation_table->model()->highlighted_vids;
    // An empty result is not turned away: it is passed on with the line number, and the viewer's
    // page opens for that line all the same.
    const std::optional<Conversation> conversation = current_index->load_conversation(line_index);
    current_line_index = line_index;
    conversation_viewer->set_conversation(conversation, current_index, line_index, _system_validators);
    stack->setCurrentIndex(1);
    conversation_viewer->setFocus();
    // Comes last, so that the line and the page it can read are already the new ones.
    _save_current_file_state();
}

void MainWindow::go_prev()
{
    if (!current_index) {
        return;
    }
    // The table's model picks the neighbour, not arithmetic on the line number. With no neighbour
    // the viewer stays where it is; otherwise show_conversation still asks about unsaved edits.
    if (const auto line = conversation_table->model()->get_prev_physical_index(current_line_index)) {
        show_conversation(*line);
    }
}

void MainWindow::go_next()
{
    if (!current_index) {
        return;
    }
    if (const auto line = conversation_table->model()->get_next_physical_index(current_line_index)) {
        show_conversation(*line);
    }
}

void MainWindow::jump_to_conversation(int index_1based)
{
    if (!current_index) {
        return;
    }
    const qint64 line = static_cast<qint64>(index_1based) - 1;
    if (line >= 0 && line < current_index->line_count()) {
        show_conversation(line);
    }
    // Runs for a rejected number and a refused jump too, so that the labels are brought up to date
    // even when the line did not change.
    conversation_viewer->update_nav_labels();
}

void MainWindow::on_dirty_state_changed(bool is_dirty)
{
    save_action->setEnabled(is_dirty);
    _update_window_title();
}

void MainWindow::_update_window_title()
{
    if (!current_index) {
        setWindowTitle(QStringLiteral("Kestrune"));
        return;
    }
    // For an open path ending in chats.jsonl the title is "Kestrune - chats.jsonl", followed by "
    // [Modified]" while the viewer holds an unsaved edit.
    QString title = QStringLiteral("Kestrune - ") + QFileInfo(_open_path).fileName();
    if (conversation_viewer != nullptr && conversation_viewer->is_dirty()) {
        title += QStringLiteral(" [Modified]");
    }
    setWindowTitle(title);
}

void MainWindow::remember_column_widths()
{
    // The table may not be showing the open file's index at this moment; its widths would then be
    // filed under the wrong path.
    if (!current_index || conversation_table->model()->file_cache != current_index) {
        return;
    }
    column_widths_cache.insert(_open_path, conversation_table->get_column_widths());
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Asked before anything is stopped, so that a refused close leaves the scan, the polling and
    // the search running.
    if (!_check_unsaved_changes()) {
        event->ignore();
        return;
    }
    _cancel_active_scan();
    _abort_update_check();
    _stop_file_polling();
    conversation_table->_cancel_search();
    _save_current_file_state();

    if (current_index && conversation_table->model()->file_cache == current_index) {
        const ColumnWidths widths = conversation_table->get_column_widths();
        column_widths_cache.insert(_open_path, widths);
        update_file_cache(_open_path.toStdString(), CacheMap{{"column_widths", column_widths_to_cache(widths)}});
    }

    settings->setValue(QStringLiteral("file_browser_widths"), to_variant_list(file_browser->get_column_widths()));
    settings->setValue(QStringLiteral("splitter_sizes"), to_variant_list(splitter->sizes()));
    settings->setValue(QStringLiteral("window_maximized"), isMaximized());
    // The size of a maximized window is not stored, which keeps the last normal geometry in the
    // settings for the next start.
    if (!isMaximized()) {
        settings->setValue(QStringLiteral("window_geometry"), saveGeometry());
    }
    settings->sync();
    event->accept();
}

bool MainWindow::event(QEvent* event)
{
    // Qt sends WindowUnblocked when the modal window that blocked this one is gone. A hidden
    // window does not ask for activation.
    if (event->type() == QEvent::WindowUnblocked && isVisible()) {
        // A modal box (a confirmation, a progress dialog) that closes does not always
        // hand the keyboard back: some window managers, and a display without one, leave
        // no window active, or the box's own activation arrives after it has gone. The
        // window's shortcuts (Save's among them) would stay dead until the user clicks
        // into it. Asked for even while this window looks active, so that the request
        // lands after any late activation of the box; never taken from another window
        // the user turned to.
        const QWidget* active = QApplication::activeWindow();
        if (active == nullptr || active == this || !active->isVisible()) {
            activateWindow();
        }
    }
    // The event is only observed above; the base class still gets it in every case.
    return QMainWindow::event(event);
}

void MainWindow::toggle_theme()
{
    theme_manager.toggle_theme();
    // Stored after the toggle, so that the setting holds the new theme, and synced at once rather
    // than at closing.
    settings->setValue(QStringLiteral("last_theme"), theme_manager.current_theme);
    settings->sync();
    apply_theme();
}

void MainWindow::apply_theme()
{
    const Theme& theme = theme_manager.get_theme();
    QString qss = theme.qss;
    if (theme_manager.current_theme == ThemeManager::DARK) {
        // Appends to a copy of the style sheet, so the theme itself stays unchanged and repeated
        // calls do not pile up rules.
        qss += checkmark_indicator_rule(QString::fromStdString(get_resource_path("assets/checkmark.svg")));
    }
    qApp->setStyleSheet(qss);
    qApp->setPalette(theme_manager.get_palette());
    // The pane pointers start as null, so each one is checked before it is given the theme.
    if (file_browser != nullptr) {
        file_browser->apply_theme(theme);
    }
    if (conversation_table != nullptr) {
        conversation_table->apply_theme(theme);
    }
    if (conversation_viewer != nullptr) {
        conversation_viewer->apply_theme(theme);
    }
    if (update_banner != nullptr) {
        update_banner->apply_theme(theme);
    }
    if (statistics_controller != nullptr) {
        statistics_controller->apply_theme(theme);
    }
}

}  // namespace kestrune
