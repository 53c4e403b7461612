#pragma once

// The folder pane: the dataset files directly inside a root folder, a context menu that
// deletes a dataset, and the theme switch button.

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QWidget>

#include <functional>

class QFileSystemModel;
class QPushButton;
class QTreeView;

namespace kestrune {

struct Theme;

class FileBrowser : public QWidget {
    Q_OBJECT

public:
    // The root is `start_dir`, or the working folder when it is empty. The theme button
    // exists only when a callback is given.
    explicit FileBrowser(const QString& start_dir = QString(), std::function<void()> theme_toggle_callback = {},
                         QWidget* parent = nullptr);

    void choose_folder();
    void set_root_folder(const QString& path);
    void on_file_clicked(const QModelIndex& index);
    void highlight_file(const QString& path);
    void clear_selection();
    void show_context_menu(const QPoint& position);
    // Deletes a dataset file and its disk cache without asking; false (after telling the
    // user) when that fails.
    bool delete_dataset(const QString& path);
    void update_theme_button_icon(bool is_dark);
    QList<int> get_column_widths() const;
    void set_column_widths(const QList<int>& widths);
    void apply_theme(const Theme& theme);

    QString root_folder() const;

    QFileSystemModel* model = nullptr;
    QTreeView* tree = nullptr;
    QPushButton* theme_btn = nullptr;
    std::function<void()> theme_toggle_callback;

Q_SIGNALS:
    void file_selected(const QString& path);
    void file_deleted(const QString& path);
    void root_folder_changed(const QString& path);
};

// Whether a path names a dataset file (see files/dataset_names.h).
bool is_dataset_path(const QString& path);

}  // namespace kestrune
