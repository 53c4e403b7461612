/*
 * Builds the settings dialog from four tab pages, fills their boxes from the settings store and
 * turns the boxes back into stored values. The constructor reads the store once through the build
 * functions; after that the check boxes hold the state. get_settings_state() collects it from
 * them, and save_settings() writes that same snapshot under the keys the pages were read from. OK
 * and Cancel only close the dialog with a result, so storing anything takes a call to
 * save_settings().
 */
#include "shell/settings_dialog.h"

#include "files/platform_utils.h"
#include "theme/theme_manager.h"
#include "validation/validators.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// The id of the one validator that cannot be switched off; both the tab builder and
// get_settings_state() compare against it.
const QString JSON_VALIDITY = QStringLiteral("json_validity");

// Gives each validator its own key, such as "val_enabled_json_validity". Reading and saving both
// go through here, so a changed prefix would make choices stored earlier go unread.
QString enabled_key(const std::string& validator_id)
{
    return QStringLiteral("val_enabled_") + QString::fromStdString(validator_id);
}

// A tab page: a bold heading and, when given, an explanation below it.
QVBoxLayout* start_page(QWidget* page, const QString& heading, const QString& explanation)
{
    // Constructing the layout with the page installs it there, so the page owns it and callers
    // just add their widgets to the returned layout.
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(heading, page);
    // The style sheet in apply_theme() selects headings by this object name; renaming it in one
    // place only would lose their accent colour and size.
    title->setObjectName(QStringLiteral("settingsHeading"));
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    auto* text = new QLabel(explanation, page);
    text->setWordWrap(true);
    layout->addWidget(text);
    return layout;
}

}  // namespace

// The store is opened in the initializer list because the page builders called in the body already
// read from it.
SettingsDialog::SettingsDialog(const std::vector<std::shared_ptr<BaseValidator>>& validators, const Theme& theme,
                               QWidget* parent)
    : QDialog(parent), _settings(get_settings())
{
    setWindowTitle(QStringLiteral("Global Settings"));
    resize(500, 400);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->addTab(build_validation_tab(validators), QStringLiteral("Validation"));
    tabs->addTab(build_metadata_tab(), QStringLiteral("Metadata"));
    tabs->addTab(build_cache_tab(), QStringLiteral("Cache"));
    tabs->addTab(build_updates_tab(), QStringLiteral("Updates"));
    layout->addWidget(tabs);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Accepting only closes the dialog with the accepted result; no value is written by this
    // connection.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    apply_theme(theme);
}

// Defined here, where QSettings is a complete type. The header only declares it, and the
// unique_ptr member needs the full type to delete it.
SettingsDialog::~SettingsDialog() = default;

// Null validators get neither a box nor an entry, so positions in validator_checkboxes can differ
// from those in the list passed in; match them by id.
QWidget* SettingsDialog::build_validation_tab(const std::vector<std::shared_ptr<BaseValidator>>& validators)
{
    auto* page = new QWidget(this);
    QVBoxLayout* layout =
        start_page(page, QStringLiteral("Validation Engine"),
                   QStringLiteral("Select which validation should happen during file scanning and editing:"));
    for (const auto& validator : validators) {
        if (!validator) {
            continue;
        }
        auto* box = new QCheckBox(QString::fromStdString(validator->display_name), page);
        // The mandatory validator ignores any stored value: its box is ticked and disabled, so a
        // false left in the settings has no effect here.
        if (QString::fromStdString(validator->validator_id) == JSON_VALIDITY) {
            box->setChecked(true);
            box->setEnabled(false);
            box->setToolTip(QStringLiteral("Mandatory: JSON files must be parseable."));
        } else {
            // The validator's own enabled flag is only the fallback for a key that has not been
            // stored yet.
            box->setChecked(_settings->value(enabled_key(validator->validator_id), validator->enabled).toBool());
        }
        layout->addWidget(box);
        // The id is kept beside its box because saving needs it for the key, and the box shows
        // only the display name.
        validator_checkboxes.emplace_back(validator->validator_id, box);
    }
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::build_metadata_tab()
{
    auto* page = new QWidget(this);
    QVBoxLayout* layout = start_page(page, QStringLiteral("Metadata Columns"),
                                     QStringLiteral("Enable or disable which metadata fields are available as separate "
                                                    "columns in the Dataset Mode table:"));
    extract_top_meta_cb = new QCheckBox(QStringLiteral("Enable top-level conversation metadata columns"), page);
    // On a fresh settings store, top-level columns start on and first-message columns off, the
    // same defaults as in SettingsState.
    extract_top_meta_cb->setChecked(_settings->value(QStringLiteral("global_root_metadata_enabled"), true).toBool());
    extract_msg1_json_cb = new QCheckBox(QStringLiteral("Enable 1st conversation 1st message JSON columns"), page);
    extract_msg1_json_cb->setChecked(
        _settings->value(QStringLiteral("global_msg1json_metadata_enabled"), false).toBool());
    layout->addWidget(extract_top_meta_cb);
    layout->addWidget(extract_msg1_json_cb);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::build_cache_tab()
{
    auto* page = new QWidget(this);
    QVBoxLayout* layout = start_page(
        page, QStringLiteral("Cache Management"),
        QStringLiteral("The cache stores pre-scanned metadata for your datasets to make loading nearly instantaneous. "
                       "If you experience issues that may be related to a corrupted cache, or you need to clear up "
                       "space, you can clear it below."));
    // Measured once, while the page is built, so the label shows the usage at the time the dialog
    // was created.
    const CacheDiskUsage usage = cache_disk_usage();
    // Uses decimal megabytes with one digit after the point, in the user's number format:
    // 2,340,000 bytes become 2.3, or 2,3 where the locale uses a comma.
    auto megabytes = [](std::int64_t bytes) { return QLocale().toString(static_cast<double>(bytes) / 1e6, 'f', 1); };
    cache_usage_label = new QLabel(
        QStringLiteral("Index records: %1 MB.\nDecompressed copies of compressed datasets (%2): %3 MB. "
                       "They are made when a .gz or .zst dataset is first opened, and cleared with the index.")
            .arg(megabytes(usage.index_bytes))
            .arg(usage.working_copies)
            .arg(megabytes(usage.working_copy_bytes)),
        page);
    cache_usage_label->setWordWrap(true);
    layout->addSpacing(12);
    layout->addWidget(cache_usage_label);
    layout->addSpacing(12);
    clear_cache_btn = new QPushButton(QStringLiteral("Clear Index Cache"), page);
    clear_cache_btn->setMinimumHeight(40);
    // The click is forwarded as the dialog's own signal. Nothing is deleted here, and the dialog
    // stays open.
    connect(clear_cache_btn, &QPushButton::clicked, this, &SettingsDialog::clear_cache_requested);
    layout->addWidget(clear_cache_btn);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::build_updates_tab()
{
    auto* page = new QWidget(this);
    QVBoxLayout* layout = start_page(page, QStringLiteral("Application Updates"),
                                     QStringLiteral("Manage how Kestrune checks for software updates:"));
    auto_check_updates_cb = new QCheckBox(QStringLiteral("Automatically check for updates on startup"), page);
    // Shares its key and its default of false with the startup check, so the box is unticked until
    // the user has agreed to automatic checks.
    auto_check_updates_cb->setChecked(_settings->value(QStringLiteral("auto_check_updates"), false).toBool());
    layout->addWidget(auto_check_updates_cb);
    layout->addStretch();
    return page;
}

// The placeholders follow the argument order, and a number may occur several times: %1 is the
// background of the dialog, the pane and the selected tab alike. A new colour goes at the end as
// %7; inserting one earlier would shift the others.
void SettingsDialog::apply_theme(const Theme& theme)
{
    setStyleSheet(QStringLiteral("QDialog { background-color: %1; color: %2; }"
                                 "QTabWidget::pane { border: 1px solid %3; background-color: %1; }"
                                 "QTabBar::tab { background-color: %4; color: %5; border: 1px solid %3;"
                                 " padding: 6px 14px; }"
                                 "QTabBar::tab:selected { background-color: %1; color: %2;"
                                 " border-bottom: 2px solid %6; }"
                                 "QLabel { color: %2; }"
                                 "QLabel#settingsHeading { color: %6; font-size: 14px; }"
                                 "QCheckBox { color: %2; }"
                                 "QCheckBox:disabled { color: %5; }")
                      .arg(theme.bg_color, theme.primary_text, theme.border_color, theme.sidebar_bg,
                           theme.secondary_text, theme.accent_color));
}

SettingsState SettingsDialog::get_settings_state() const
{
    SettingsState state;
    // Forces the mandatory validator to true whatever its box says, so the state handed out cannot
    // switch it off. The order stays that of the boxes.
    for (const auto& [id, box] : validator_checkboxes) {
        state.validators.emplace_back(id, QString::fromStdString(id) == JSON_VALIDITY || box->isChecked());
    }
    state.root_metadata_enabled = extract_top_meta_cb->isChecked();
    state.msg1json_metadata_enabled = extract_msg1_json_cb->isChecked();
    state.auto_check_updates = auto_check_updates_cb->isChecked();
    return state;
}

SettingsState SettingsDialog::save_settings()
{
    // Taken once, so that the values written and the values returned to the caller are the same.
    const SettingsState state = get_settings_state();
    for (const auto& [id, enabled] : state.validators) {
        _settings->setValue(enabled_key(id), enabled);
    }
    // These keys must stay equal to those the tab builders read, or a saved choice would not
    // reappear the next time the dialog opens.
    _settings->setValue(QStringLiteral("global_root_metadata_enabled"), state.root_metadata_enabled);
    _settings->setValue(QStringLiteral("global_msg1json_metadata_enabled"), state.msg1json_metadata_enabled);
    _settings->setValue(QStringLiteral("auto_check_updates"), state.auto_check_updates);
    // Flushes the values to permanent storage now instead of leaving that to a later moment.
    _settings->sync();
    return state;
}

}  // namespace kestrune
