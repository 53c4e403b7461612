/*
 * Shows a folder's dataset files in a tree and tells the rest of the window about clicks,
 * deletions and root changes through signals; it opens no dataset itself. One file system model
 * feeds the tree, and handlers turn a tree index into a path through it. Each change of root goes
 * through set_root_folder, which keeps model and tree on the same folder. Clicks and the context
 * menu both check again that the item is a dataset file before acting.
 */
#include "shell/file_browser.h"

#include "files/dataset_names.h"

#include "files/platform_utils.h"
#include "theme/theme_manager.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace kestrune {

bool is_dataset_path(const QString& path)
{
    return has_dataset_name(path.toStdString());
}

FileBrowser::FileBrowser(const QString& start_dir, std::function<void()> callback, QWidget* parent)
    : QWidget(parent),
      theme_toggle_callback(std::move(callback))
{
    model = new QFileSystemModel(this);
    // Dirs, unlike AllDirs, leaves folders subject to the name filters, so a folder is listed only
    // when its name matches a dataset pattern. That is why the handlers below still test for
    // folders.
    model->setFilter(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    QStringList patterns;
    for (const std::string& pattern : dataset_name_patterns()) {
        patterns << QString::fromStdString(pattern);
    }
    model->setNameFilters(patterns);
    // Files that do not match are hidden; the model's default would show them greyed out.
    model->setNameFilterDisables(false);

    tree = new QTreeView(this);
    tree->setModel(model);
    tree->setAnimated(false);
    tree->setIndentation(20);
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->setHeaderHidden(false);
    // Size and type are hidden, which leaves the name (0) and the modification date (3).
    tree->setColumnHidden(1, true);
    tree->setColumnHidden(2, true);
    tree->setColumnHidden(3, false);
    tree->setColumnWidth(0, 250);
    tree->setColumnWidth(3, 150);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QTreeView::clicked, this, &FileBrowser::on_file_clicked);
    connect(tree, &QTreeView::customContextMenuRequested, this, &FileBrowser::show_context_menu);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree);
    if (theme_toggle_callback) {
        theme_btn = new QPushButton(QStringLiteral("Toggle Dark/Light"), this);
        theme_btn->setCursor(Qt::PointingHandCursor);
        connect(theme_btn, &QPushButton::clicked, this, [this] {
            if (theme_toggle_callback) {
                theme_toggle_callback();
            }
        });
        layout->addWidget(theme_btn);
    }

    // Needs the model and tree built above. Nobody outside can be connected yet to hear the signal
    // this emits, so the starting folder has to be read from root_folder().
    set_root_folder(start_dir.isEmpty() ? QDir::currentPath() : start_dir);
}

QString FileBrowser::root_folder() const
{
    return model->rootPath();
}

void FileBrowser::choose_folder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Directory"), model->rootPath());
    // Empty when the user cancels; the root then stays.
    if (!folder.isEmpty()) {
        set_root_folder(folder);
    }
}

void FileBrowser::set_root_folder(const QString& path)
{
    const QModelIndex root = model->setRootPath(path);
    // The tree does not follow the model's root by itself; without this line it would go on
    // showing the previous folder.
    tree->setRootIndex(root);
    Q_EMIT root_folder_changed(path);
}

void FileBrowser::on_file_clicked(const QModelIndex& index)
{
    if (!index.isValid()) {
        return;
    }
    const QString path = model->filePath(index);
    if (!model->isDir(index) && is_dataset_path(path)) {
        Q_EMIT file_selected(path);
    }
}

void FileBrowser::highlight_file(const QString& path)
{
    const QModelIndex index = model->index(path);
    // A path the model cannot find leaves the selection alone. Setting the current item does not
    // emit `clicked`, so highlighting a file does not announce it as selected.
    if (index.isValid()) {
        tree->setCurrentIndex(index);
        tree->scrollTo(index);
    }
}

void FileBrowser::clear_selection()
{
    tree->clearSelection();
    // Clearing the selection leaves the current item in place; an empty path gives an invalid
    // index, which resets that too.
    tree->setCurrentIndex(model->index(QString()));
}

void FileBrowser::show_context_menu(const QPoint& position)
{
    const QModelIndex index = tree->indexAt(position);
    if (!index.isValid()) {
        return;
    }
    // Taken as a string before the menu and the question open: the model may change while they run
    // their event loops, and the index could then be stale.
    const QString path = model->filePath(index);
    if (model->isDir(index) || !is_dataset_path(path)) {
        return;
    }
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("Delete Dataset"));
    // The position is relative to the viewport, below the header, so it is mapped from there.
    // Dismissing the menu returns null, which also ends here.
    if (menu.exec(tree->viewport()->mapToGlobal(position)) != remove) {
        return;
    }
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Confirm Deletion"),
        QStringLiteral("Are you sure you want to permanently delete this dataset?\n\n%1").arg(QFileInfo(path).fileName()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        delete_dataset(path);
    }
}

bool FileBrowser::delete_dataset(const QString& path)
{
    QFile file(path);
    if (!file.remove()) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to delete file:\n%1").arg(file.errorString()));
        return false;
    }
    // Only after the file is gone: a failed deletion keeps the cache and emits nothing.
    remove_file_cache(path.toStdString());
    Q_EMIT file_deleted(path);
    return true;
}

void FileBrowser::update_theme_button_icon(bool is_dark)
{
    if (theme_btn != nullptr) {
        // The label names the theme a click switches to, not the current one.
        theme_btn->setText(is_dark ? QStringLiteral("☀ Switch to Light") : QStringLiteral("🌙 Switch to Dark"));
    }
}

QList<int> FileBrowser::get_column_widths() const
{
    QList<int> widths;
    for (int column = 0; column < model->columnCount(); ++column) {
        // Hidden columns report 0, and they stay in the list so that positions match column
        // numbers for set_column_widths.
        widths.append(tree->columnWidth(column));
    }
    return widths;
}

void FileBrowser::set_column_widths(const QList<int>& widths)
{
    // A shorter list leaves the remaining columns as they are, and surplus entries are ignored.
    for (int column = 0; column < model->columnCount() && column < widths.size(); ++column) {
        tree->setColumnWidth(column, widths[column]);
    }
}

void FileBrowser::apply_theme(const Theme& theme)
{
    setStyleSheet(theme.qss);
    update_theme_button_icon(theme.is_dark());
}

}  // namespace kestrune
