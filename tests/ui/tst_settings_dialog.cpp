// The "Global Settings" dialog on its own (values read, written, the mandatory JSON
// check box, one box per registered validator) and as the window runs it: OK applies
// and reloads, Cancel stores nothing, "Clear Index Cache" acts at once.

#include "window_test_support.h"

#include "files/file_cache.h"
#include "files/platform_utils.h"
#include "shell/main_window.h"
#include "shell/settings_dialog.h"
#include "theme/theme_manager.h"
#include "validation/validators.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>

#include <functional>

#include <QElapsedTimer>

#include <algorithm>

using namespace kestrune;
using namespace kestrune_test;

namespace {

// A validator registered by another part of the program.
class NamedValidator : public BaseValidator {
public:
    // Callers choose just the id and the name; the remaining base arguments are fixed or empty.
    // Both strings are taken by value and moved on, so temporaries cost no extra copy.
    NamedValidator(std::string id, std::string name)
        : BaseValidator(std::move(id), std::move(name), 50, RgbColor{}, {}, {})
    {
    }
    // Ignores both arguments and returns a default CheckResult, so tests with this class depend on
    // its registration alone and not on what it finds in a line.
    CheckResult validate(const std::string&, json::Value*) const override { return {}; }
};

// Searches the dialog's id and box pairs in order and returns nullptr for an id that has no box.
// The tests use the result without a null check, so pass an id that was registered before the
// dialog was built.
QCheckBox* box_of(SettingsDialog& dialog, const std::string& id)
{
    for (const auto& [box_id, box] : dialog.validator_checkboxes) {
        if (box_id == id) {
            return box;
        }
    }
    return nullptr;
}

// Clicks the real button, so the dialog's own accept or reject path runs as it would for a user.
// The dialog needs a QDialogButtonBox child that holds the wanted standard button, because
// button() returns null for one that was not added.
void press(QDialog* dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

// False means either that the validator is off or that the state does not list it. Where the
// difference matters, check the list's size or the stored key as well.
bool validator_state(const SettingsState& state, const std::string& id)
{
    for (const auto& [key, on] : state.validators) {
        if (key == id) {
            return on;
        }
    }
    return false;
}

// Acts on the settings dialog only (the scan's progress dialog is modal too), on the
// next turn of the event loop, so that message boxes it opens are answered meanwhile.
std::function<void(QDialog*)> on_settings(std::function<void(SettingsDialog*)> act)
{
    return [act](QDialog* dialog) {
        // The cast gives null for other kinds of dialog, which are left alone.
        if (auto* settings = qobject_cast<SettingsDialog*>(dialog)) {
            // Passing the dialog as the context object drops the call if the dialog is destroyed
            // before the timer fires. The lambda captures by value because the handler around it
            // has returned by the time it runs.
            QTimer::singleShot(0, settings, [act, settings] { act(settings); });
        }
    };
}

// Files on disk once the window's background cache write, if any, has finished.
int cache_file_count()
{
    // Must come before the listing: a cache write still running in the background would otherwise
    // make the count too low, or add a file after the cache was cleared.
    wait_for_file_cache_writes();
    return QDir(QString::fromStdString(get_cache_dir())).entryList({QStringLiteral("*.cache")}, QDir::Files).size();
}

}  // namespace

// Each test builds its own dialog or window over a store that init() has just emptied, so a test
// can rely on defaults and on keys being absent. Dialog tests call save_settings() directly, while
// window tests go through a ModalResponder that acts inside the modal dialog and then check the
// window, the store and the disk cache.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void empty_store_defaults();
    void one_box_per_registered_validator();
    void stored_values_are_shown_data();
    void stored_values_are_shown();
    void save_settings_writes_keys();
    void window_ok_applies_and_reloads();
    void window_cancel_stores_nothing();
    void clear_cache_acts_at_once_data();
    void clear_cache_acts_at_once();
    void unchanged_ok_reloads_from_memory();
    void validator_off_then_on_forces_rescan();

private:
    QString dataset(const QString& name, int lines);
    // Lives as long as the test object, so datasets from different tests gather in one folder.
    // Give each test its own file names to keep them apart.
    QTemporaryDir _dir;
};

void TestSettingsDialog::init()
{
    // Qt Test runs this before each test function and also before each data row, so a key stored
    // by one row cannot be seen by the next.
    wipe_private_home();
}

// Returns the path of the new file. The line count passed in is the one the loaded index reports
// later, for instance 6 for "ok.jsonl", and the lines carry metadata that shows up as columns such
// as "metadata.lang".
QString TestSettingsDialog::dataset(const QString& name, int lines)
{
    return write_chat_dataset(_dir.path(), name, lines);
}

void TestSettingsDialog::empty_store_defaults()
{
    // No key is stored at this point, so the checks below pin down the defaults the dialog falls
    // back to.
    SettingsDialog dialog(get_system_validators(), LightTheme);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Global Settings"));
    QCOMPARE(dialog.size(), QSize(500, 400));
    // A failed QCOMPARE leaves the test function, so the loop below indexes the four titles only
    // when there are exactly four tabs.
    QCOMPARE(dialog.tabs->count(), 4);
    const QStringList titles{"Validation", "Metadata", "Cache", "Updates"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(dialog.tabs->tabText(i), titles[i]);
    }
    QCOMPARE(dialog.validator_checkboxes.size(), get_system_validators().size());
    // The checks below address boxes by position, so the order of the validators matters here:
    // JSON syntax first, string issues second.
    QCOMPARE(dialog.validator_checkboxes[0].first, std::string("json_validity"));
    QCOMPARE(dialog.validator_checkboxes[0].second->text(), QStringLiteral("JSON Syntax Errors"));
    QCOMPARE(dialog.validator_checkboxes[1].second->text(), QStringLiteral("JSON String Issues"));
    QCheckBox* json = dialog.validator_checkboxes[0].second;
    QVERIFY(json->isChecked());
    QVERIFY(!json->isEnabled());
    QCOMPARE(json->toolTip(), QStringLiteral("Mandatory: JSON files must be parseable."));
    QVERIFY(dialog.validator_checkboxes[1].second->isChecked());
    QVERIFY(dialog.validator_checkboxes[1].second->isEnabled());
    QVERIFY(dialog.extract_top_meta_cb->isChecked());
    QVERIFY(!dialog.extract_msg1_json_cb->isChecked());
    QVERIFY(!dialog.auto_check_updates_cb->isChecked());
    QCOMPARE(dialog.clear_cache_btn->text(), QStringLiteral("Clear Index Cache"));
    QVERIFY(dialog.clear_cache_btn->minimumHeight() >= 40);

    // The JSON syntax box cannot be unticked, and the state says so whatever happens.
    json->click();
    // QAbstractButton::click() does nothing on a disabled button, so the tick must survive the
    // call.
    QVERIFY(json->isChecked());
    QVERIFY(validator_state(dialog.get_settings_state(), "json_validity"));
}

void TestSettingsDialog::one_box_per_registered_validator()
{
    auto validators = get_system_validators();
    // Taken before the two extra validators are added, so the later size checks hold however many
    // validators the system list has.
    const std::size_t system_count = validators.size();
    validators.push_back(std::make_shared<NamedValidator>("language_mix", "Mixed Languages"));
    validators.push_back(std::make_shared<NamedValidator>("pii_check", "Personal Data"));
    // Stored before the dialog is built, because its boxes take their values on construction.
    // "language_mix" gets no key and so shows the default for an unknown validator, which is on.
    get_settings()->setValue(QStringLiteral("val_enabled_pii_check"), QStringLiteral("false"));
    SettingsDialog dialog(validators, DarkTheme);
    QCOMPARE(dialog.validator_checkboxes.size(), system_count + 2);
    QCOMPARE(box_of(dialog, "language_mix")->text(), QStringLiteral("Mixed Languages"));
    QVERIFY(box_of(dialog, "language_mix")->isChecked());
    QVERIFY(!box_of(dialog, "pii_check")->isChecked());
    // Flips the box against the stored "false", so the checks after saving can tell a written
    // value from the one left over.
    box_of(dialog, "pii_check")->setChecked(true);
    const SettingsState state = dialog.save_settings();
    QCOMPARE(state.validators.size(), system_count + 2);
    QVERIFY(validator_state(state, "pii_check"));
    // Reads through a new get_settings() call, which shows that the value reached the store and
    // not just the returned state.
    QCOMPARE(get_settings()->value(QStringLiteral("val_enabled_pii_check")).toBool(), true);
}

void TestSettingsDialog::stored_values_are_shown_data()
{
    // The column names must match the QFETCH names in the test. Both a bool and its text are tried
    // because QSettings hands booleans back as text once they have been read from an ini file.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("shown");
    QTest::newRow("bool false") << QVariant(false) << false;
    QTest::newRow("text false") << QVariant(QStringLiteral("false")) << false;
    QTest::newRow("text true") << QVariant(QStringLiteral("true")) << true;
}

void TestSettingsDialog::stored_values_are_shown()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, shown);
    auto settings = get_settings();
    // One value goes to four keys with different defaults. The first two boxes start ticked and
    // the last two unticked, so a "false" row changes the first pair and a "true" row the second;
    // a box that ignored its key would fail in one of them.
    for (const char* key : {"val_enabled_json_string_validity", "global_root_metadata_enabled",
                            "global_msg1json_metadata_enabled", "auto_check_updates"}) {
        settings->setValue(QString::fromLatin1(key), stored);
    }
    // Writes pending changes out before the dialog reads its values.
    settings->sync();
    SettingsDialog dialog(get_system_validators(), LightTheme);
    QCOMPARE(box_of(dialog, "json_string_validity")->isChecked(), shown);
    QCOMPARE(dialog.extract_top_meta_cb->isChecked(), shown);
    QCOMPARE(dialog.extract_msg1_json_cb->isChecked(), shown);
    QCOMPARE(dialog.auto_check_updates_cb->isChecked(), shown);
}

void TestSettingsDialog::save_settings_writes_keys()
{
    SettingsDialog dialog(get_system_validators(), LightTheme);
    // Three boxes are moved away from their defaults, while the top-level metadata box stays as it
    // is, so the checks cover changed and untouched values alike.
    box_of(dialog, "json_string_validity")->setChecked(false);
    dialog.extract_msg1_json_cb->setChecked(true);
    dialog.auto_check_updates_cb->setChecked(true);
    // Reading the state writes nothing.
    dialog.get_settings_state();
    QVERIFY(!get_settings()->contains(QStringLiteral("val_enabled_json_string_validity")));

    const SettingsState state = dialog.save_settings();
    // On its own this would also pass if the validator were missing from the state; the stored key
    // checked further down settles that it was written as off.
    QVERIFY(!validator_state(state, "json_string_validity"));
    QVERIFY(validator_state(state, "json_validity"));
    QVERIFY(state.root_metadata_enabled);
    QVERIFY(state.msg1json_metadata_enabled);
    QVERIFY(state.auto_check_updates);
    auto settings = get_settings();
    QCOMPARE(settings->value(QStringLiteral("val_enabled_json_string_validity")).toBool(), false);
    // The user did not touch this box, yet its key is expected in the store: saving writes the
    // current value of a box, whether it changed or not. The same goes for
    // "global_root_metadata_enabled" below.
    QCOMPARE(settings->value(QStringLiteral("val_enabled_json_validity")).toBool(), true);
    QCOMPARE(settings->value(QStringLiteral("global_root_metadata_enabled")).toBool(), true);
    QCOMPARE(settings->value(QStringLiteral("global_msg1json_metadata_enabled")).toBool(), true);
    QCOMPARE(settings->value(QStringLiteral("auto_check_updates")).toBool(), true);
}

void TestSettingsDialog::window_ok_applies_and_reloads()
{
    const QString path = dataset(QStringLiteral("ok.jsonl"), 6);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    QVERIFY(window.settings_action->isEnabled());
    // Makes sure a metadata column exists before the change. Without this, the check that such
    // columns are gone after the reload would prove nothing.
    QVERIFY(std::find(window.current_index->available_columns.begin(), window.current_index->available_columns.end(),
                      std::string("metadata.lang")) != window.current_index->available_columns.end());

    // Has to exist before the action is triggered, since the modal dialog is answered while that
    // call is still running.
    ModalResponder responder;
    responder.on_dialog = on_settings([](SettingsDialog* settings) {
        box_of(*settings, "json_string_validity")->setChecked(false);
        settings->extract_top_meta_cb->setChecked(false);
        press(settings, QDialogButtonBox::Ok);
    });
    window.settings_action->trigger();
    // OK starts a reload, so the index must not be inspected until it has finished.
    wait_loaded(window);

    // "Too long" stays off, as it starts.
    for (const auto& validator : window._system_validators) {
        // Expected here: false for "json_string_validity", which was just switched off, false for
        // "token_limit", and true for the others.
        QCOMPARE(validator->enabled,
                 validator->validator_id != "json_string_validity" && validator->validator_id != "token_limit");
    }
    QCOMPARE(get_settings()->value(QStringLiteral("val_enabled_json_string_validity")).toBool(), false);
    QCOMPARE(get_settings()->value(QStringLiteral("global_root_metadata_enabled")).toBool(), false);
    // The file was reloaded under the new settings: its metadata columns are gone.
    QVERIFY(window.current_index);
    // The same six lines must come back, so the reload dropped columns and not data.
    QCOMPARE(window.current_index->line_count(), std::int64_t(6));
    for (const std::string& column : window.current_index->available_columns) {
        // With a start position of 0, rfind() can match only at the beginning, which makes this a
        // prefix test: "metadata.lang" gives 0 and fails, while a name without the prefix gives
        // npos and passes. The column name is printed on failure.
        QVERIFY2(column.rfind("metadata.", 0) != 0, column.c_str());
    }
    // The cached result on disk is marked stale for both features.
    const std::optional<CacheValue> bundle = load_file_cache(path.toStdString());
    QVERIFY(bundle.has_value());
    const CacheValue* flag = bundle->find("file_cache")->find("root_metadata_invalidated");
    QVERIFY(flag != nullptr && flag->as_bool());
}

void TestSettingsDialog::window_cancel_stores_nothing()
{
    MainWindow window;
    ModalResponder responder;
    responder.on_dialog = on_settings([](SettingsDialog* settings) {
        // Both boxes are moved away from their defaults, so anything that Cancel stored or applied
        // by mistake would show up in the checks below.
        box_of(*settings, "json_string_validity")->setChecked(false);
        settings->auto_check_updates_cb->setChecked(true);
        press(settings, QDialogButtonBox::Cancel);
    });
    window.on_settings_clicked();
    // Exactly one dialog, so cancelling raises no further question or message.
    QCOMPARE(responder.seen.size(), 1);
    QCOMPARE(responder.seen[0].title, QStringLiteral("Global Settings"));
    auto settings = get_settings();
    // Tests for the key and not its value, because reading a missing key as a bool gives false,
    // just like a stored false.
    QVERIFY(!settings->contains(QStringLiteral("val_enabled_json_string_validity")));
    QVERIFY(!settings->contains(QStringLiteral("auto_check_updates")));
    for (const auto& validator : window._system_validators) {
        // The window's validators keep their starting state: "token_limit" off and the rest on.
        QCOMPARE(validator->enabled, validator->validator_id != "token_limit");
    }
}

void TestSettingsDialog::clear_cache_acts_at_once_data()
{
    // The row without files shows that the button still reports a result when there is nothing to
    // delete. The other two rows differ only in how the dialog is closed.
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("accept");
    QTest::newRow("none, then Cancel") << 0 << false;
    QTest::newRow("three, then Cancel") << 3 << false;
    QTest::newRow("three, then OK") << 3 << true;
}

void TestSettingsDialog::clear_cache_acts_at_once()
{
    QFETCH(int, files);
    QFETCH(bool, accept);
    MainWindow window;
    QString last;
    for (int i = 0; i < files; ++i) {
        // The files get 3, 4 and 5 lines. After the loop, last names the file that is still open
        // in the window.
        last = dataset(QStringLiteral("cached%1.jsonl").arg(i), 3 + i);
        window.load_file(last);
        wait_loaded(window);
    }
    // One cache file per loaded dataset. This is the starting point that the "Deleted" count is
    // compared with below.
    QCOMPARE(cache_file_count(), files);

    // A value no count can have, so a handler that never ran is not mistaken for an empty cache.
    int cache_files_while_open = -1;
    ModalResponder responder;
    responder.on_dialog = on_settings([&](SettingsDialog* settings) {
        // Changed along with the cache so that the end of the test can tell the two apart: this
        // box must follow OK or Cancel, while the clearing must not.
        settings->auto_check_updates_cb->setChecked(true);
        settings->clear_cache_btn->click();
        // Cleared before the dialog closes.
        cache_files_while_open = cache_file_count();
        press(settings, accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    });
    window.on_settings_clicked();
    wait_loaded(window);
    // Must be 0 for both ways of closing the dialog, including the rows that cancel.
    QTRY_COMPARE(cache_files_while_open, 0);
    // The responder records each dialog it sees, the settings dialog included, so the message is
    // looked up by title and not by position.
    const auto cleared = std::find_if(responder.seen.begin(), responder.seen.end(),
                                      [](const auto& seen) { return seen.title == QStringLiteral("Cache Cleared"); });
    QVERIFY(cleared != responder.seen.end());
    QCOMPARE(cleared->text, QStringLiteral("Deleted %1 cache file(s).").arg(files));
    // Clearing also empties the results held in memory. OK then reloads the open file and puts one
    // entry back, so three files give 1 after OK and 0 after Cancel; with no file open there is
    // nothing to reload.
    QCOMPARE(window._in_memory_cache.size(), accept && files > 0 ? 1 : 0);
    // The key is present only after OK, although the cache was cleared either way.
    QCOMPARE(get_settings()->contains(QStringLiteral("auto_check_updates")), accept);
    if (files > 0) {
        // The open file stays open; its next load scans it again.
        QVERIFY(window.current_index);
        // After OK the window has already loaded the file again, so only the cancelled row still
        // has that load ahead of it.
        if (!accept) {
            window.load_file(last);
            // Checked before waiting: neither memory nor disk holds results for this file any
            // more, so the load has to start a scan.
            QVERIFY(window.is_scanning());
            wait_loaded(window);
        }
    }
}

void TestSettingsDialog::unchanged_ok_reloads_from_memory()
{
    const QString path = dataset(QStringLiteral("same.jsonl"), 5);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    // Holding the pointer keeps the old index alive, so a new index cannot turn up at the same
    // address and pass for the old one.
    const std::shared_ptr<FileCache> first = window.current_index;
    ModalResponder responder;
    responder.on_dialog = on_settings([](SettingsDialog* settings) { press(settings, QDialogButtonBox::Ok); });
    window.on_settings_clicked();
    // Checked without waiting, since a reload from memory is complete when the call returns.
    QVERIFY(!window.is_scanning());
    QCOMPARE(window.current_index, first);
}

void TestSettingsDialog::validator_off_then_on_forces_rescan()
{
    const QString path = dataset(QStringLiteral("toggle.jsonl"), 5);
    MainWindow window;
    window.load_file(path);
    wait_loaded(window);
    const std::shared_ptr<FileCache> first = window.current_index;
    // Runs the window's settings dialog once, setting one box and pressing OK. Each call has its
    // own responder, which must outlive on_settings_clicked(). It does not wait for a load, so
    // that callers can look at is_scanning() straight afterwards.
    auto set_string_validator = [&](bool on) {
        ModalResponder responder;
        responder.on_dialog = on_settings([on](SettingsDialog* settings) {
            box_of(*settings, "json_string_validity")->setChecked(on);
            press(settings, QDialogButtonBox::Ok);
        });
        window.on_settings_clicked();
    };
    // Off alone: no rescan.
    set_string_validator(false);
    QVERIFY(!window.is_scanning());
    // The same object, not an equal one: dropping a validator needs no new results.
    QCOMPARE(window.current_index, first);
    // On again: the cached results lack it, so the file is scanned again.
    set_string_validator(true);
    // Must come before wait_loaded(), after which the scan would already be over.
    QVERIFY(window.is_scanning());
    wait_loaded(window);
    QVERIFY(window.current_index != first);
    QCOMPARE(window.current_index->line_count(), std::int64_t(5));
}

// The class uses Q_OBJECT inside a .cpp file, so the generated moc code has to be included here,
// after the class definition.
KESTRUNE_UI_TEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
