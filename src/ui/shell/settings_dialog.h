#pragma once

// The "Global Settings" dialog: which validators run, which metadata sources become
// table columns, clearing the index cache, and the update check at start. It writes
// only the settings store, and only when asked (save_settings); its cache button asks
// the window to clear the cache at once.

#include <QDialog>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QSettings;
class QTabWidget;

namespace kestrune {

class BaseValidator;
struct Theme;

// The dialog's check boxes, as handed to the window.
struct SettingsState {
    // Validator id -> ticked, in the order of the registered validators.
    std::vector<std::pair<std::string, bool>> validators;
    bool root_metadata_enabled = true;
    bool msg1json_metadata_enabled = false;
    bool auto_check_updates = false;
};

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // One check box per validator of `validators`, in their order.
    SettingsDialog(const std::vector<std::shared_ptr<BaseValidator>>& validators, const Theme& theme,
                   QWidget* parent = nullptr);
    ~SettingsDialog() override;

    SettingsState get_settings_state() const;
    // Writes the state into the settings store, flushes it, and returns it.
    SettingsState save_settings();

    QTabWidget* tabs = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> validator_checkboxes;
    QCheckBox* extract_top_meta_cb = nullptr;
    QCheckBox* extract_msg1_json_cb = nullptr;
    QCheckBox* auto_check_updates_cb = nullptr;
    QPushButton* clear_cache_btn = nullptr;
    // The space the cache takes on disk, working copies apart.
    QLabel* cache_usage_label = nullptr;

Q_SIGNALS:
    void clear_cache_requested();

private:
    QWidget* build_validation_tab(const std::vector<std::shared_ptr<BaseValidator>>& validators);
    QWidget* build_metadata_tab();
    QWidget* build_cache_tab();
    QWidget* build_updates_tab();
    void apply_theme(const Theme& theme);

    std::unique_ptr<QSettings> _settings;
};

}  // namespace kestrune
