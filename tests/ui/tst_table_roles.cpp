/*
 * Checks the settings part of the conversation table panel: the text fields that map role names to
 * categories, and the two boxes that set how turns are counted. Edits to a role field are compared
 * with a saved state, which decides whether the save and revert buttons show; saving splits the
 * texts into names and emits them. Restoring stored settings must change the form without emitting
 * a change signal. A new panel with its settings opened is made for each test and data row.
 */
#include "ui_test_support.h"

#include "table/conversation_table.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace kestrune;
using namespace kestrune_test;


namespace {

// Searches the panel's list of category and field pairs. A null result means the category does not
// exist; the tests use the result directly, so they must pass one of the three categories in the
// form.
QLineEdit* input_of(const ConversationTable& panel, const std::string& category)
{
    for (const auto& [name, input] : panel._role_inputs) {
        if (name == category) {
            return input;
        }
    }
    return nullptr;
}

// The marker "<absent>" keeps a missing category apart from one stored with an empty text. A value
// that is not a string gives the marker too.
std::string stored(const CacheMap& state, const std::string& category)
{
    const CacheValue* value = state.find(category);
    return value != nullptr && value->is_string() ? value->as_string() : std::string("<absent>");
}

}  // namespace

class TestTableRoles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void form_starts_with_defaults();
    void dirty_check_data();
    void dirty_check();
    void save_splits_names_data();
    void save_splits_names();
    void default_button_restores_row();
    void revert_restores_saved_texts();
    void restore_role_state_is_silent();
    void turn_counting_restore_data();
    void turn_counting_restore();
    void turn_counting_change_emits_numbers();

private:
    std::unique_ptr<ConversationTable> _panel;
};

void TestTableRoles::init()
{
    // The signal spy keeps arguments as QVariant, so the mapping type has to be known to the
    // meta-type system before a signal carrying it is recorded.
    qRegisterMetaType<RoleMappings>();
    _panel = std::make_unique<ConversationTable>();
    _panel->show();
    // The tests use isVisible, which is true only when the parents are visible as well. The
    // settings start collapsed, so the buttons could not pass that check without this call.
    _panel->set_settings_collapsed(false);
}

void TestTableRoles::cleanup()
{
    _panel.reset();
}

void TestTableRoles::form_starts_with_defaults()
{
    QCOMPARE(_panel->_role_inputs.size(), std::size_t{3});
    // The position in the list is part of the check, because saved mappings are expected in the
    // same order.
    QCOMPARE(_panel->_role_inputs[0].first, std::string("system"));
    QCOMPARE(_panel->_role_inputs[1].first, std::string("assistant"));
    QCOMPARE(_panel->_role_inputs[2].first, std::string("user"));
    QCOMPARE(input_of(*_panel, "system")->text(), QStringLiteral("system, developer"));
    QCOMPARE(input_of(*_panel, "system")->placeholderText(), QStringLiteral("system, developer"));
    QCOMPARE(input_of(*_panel, "assistant")->text(), QStringLiteral("assistant, model, gpt, bot"));
    QCOMPARE(input_of(*_panel, "user")->text(), QStringLiteral("user"));
    QVERIFY(!_panel->role_actions_widget->isVisible());
    // The saved state stays empty until the first edit, so a form that was never touched has no
    // stored record.
    QVERIFY(_panel->_saved_role_config_state.empty());
    QCOMPARE(_panel->combo_initial_assistant->currentText(), QStringLiteral("1.0"));
    QCOMPARE(_panel->combo_final_user->currentText(), QStringLiteral("0.5"));
    QCOMPARE(_panel->get_turn_counting_options_state(),
             (CacheMap{{"initial_assistant", CacheValue("1.0")}, {"final_user", CacheValue("0.5")}}));
}

void TestTableRoles::dirty_check_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("buttons_shown");
    // The text is trimmed at both ends before it is compared, but not between the names. "system ,
    // developer" therefore counts as an edit although it would split into the same two names.
    QTest::newRow("surrounding spaces are ignored") << "system" << " system, developer " << false;
    QTest::newRow("inner spacing counts") << "system" << "system , developer" << true;
    QTest::newRow("another name") << "assistant" << "assistant, model, gpt, bot, ai" << true;
    QTest::newRow("emptied field") << "user" << "" << true;
    QTest::newRow("same text typed again") << "user" << "user" << false;
}

void TestTableRoles::dirty_check()
{
    QFETCH(QString, category);
    QFETCH(QString, text);
    QFETCH(bool, buttons_shown);
    QLineEdit* input = input_of(*_panel, category.toStdString());
    // Selecting the text first makes the first typed key replace the old content. In the row that
    // types "user" again, the field differs from the saved text until the last letter, and then
    // the buttons must disappear.
    input->selectAll();
    // Typing an empty string would send no key and change nothing, so a letter is typed and then
    // cleared to produce a real edit that ends empty.
    QTest::keyClicks(input, text.isEmpty() ? QStringLiteral("x") : text);
    if (text.isEmpty()) {
        input->clear();
    }
    QCOMPARE(_panel->role_actions_widget->isVisible(), buttons_shown);
    // The first keystroke made the defaults the saved state.
    QCOMPARE(stored(_panel->_saved_role_config_state, "system"), std::string("system, developer"));
}

void TestTableRoles::save_splits_names_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("stored_text");
    // Two results are expected per row: the names, which are trimmed and without empty parts, and
    // the stored text, which is only trimmed at its ends. " , ,, " gives no names but is stored as
    // ", ,,".
    QTest::newRow("double comma and trailing comma") << "assistant" << "assistant,,model , " << QStringList{"assistant", "model"}
                                                     << "assistant,,model ,";
    QTest::newRow("cleared field leaves the category out") << "user" << "" << QStringList{} << "";
    QTest::newRow("only commas and spaces") << "system" << " , ,, " << QStringList{} << ", ,,";
    QTest::newRow("mixed case kept") << "user" << "Human,  USER" << QStringList{"Human", "USER"} << "Human,  USER";
}

void TestTableRoles::save_splits_names()
{
    QFETCH(QString, category);
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QString, stored_text);
    QSignalSpy changed(_panel.get(), &ConversationTable::role_config_changed);
    // Setting the text from code counts as an edit just like typing, as the visible buttons on the
    // next line show.
    input_of(*_panel, category.toStdString())->setText(text);
    QVERIFY(_panel->role_actions_widget->isVisible());
    QTest::mouseClick(_panel->btn_save_roles, Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!_panel->role_actions_widget->isVisible());
    const auto mappings = changed.at(0).at(0).value<RoleMappings>();
    QStringList got;
    // Tracked apart from the names, because a category with an empty list and a category left out
    // would both give no names.
    bool present = false;
    QStringList categories;
    for (const auto& [name, roles] : mappings) {
        categories.append(QString::fromStdString(name));
        if (name == category.toStdString()) {
            present = true;
            for (const std::string& role : roles) {
                got.append(QString::fromStdString(role));
            }
        }
    }
    // A category without names must be missing from the emitted mappings, while the stored state
    // below still has all three texts, so the form can show the field as it was left.
    QCOMPARE(present, !names.isEmpty());
    QCOMPARE(got, names);
    // The other categories keep their default names, in form order.
    QStringList expected_categories{"system", "assistant", "user"};
    if (names.isEmpty()) {
        expected_categories.removeAll(category);
    }
    // The lists are compared in order. Form order puts system before assistant, which alphabetical
    // order would not.
    QCOMPARE(categories, expected_categories);
    const CacheMap state = _panel->get_role_config_state();
    QCOMPARE(QString::fromStdString(stored(state, category.toStdString())), stored_text);
    QCOMPARE(state.size(), std::size_t{3});
}

void TestTableRoles::default_button_restores_row()
{
    QLineEdit* system = input_of(*_panel, "system");
    // No save has taken place, so the defaults are the saved state, and going back to them leaves
    // nothing to save.
    system->setText(QStringLiteral("sys"));
    QVERIFY(_panel->role_actions_widget->isVisible());
    _panel->_reset_role_to_default("system", system);
    QCOMPARE(system->text(), QStringLiteral("system, developer"));
    QVERIFY(!_panel->role_actions_widget->isVisible());
    // With another field still edited the buttons stay.
    input_of(*_panel, "user")->setText(QStringLiteral("human"));
    system->setText(QStringLiteral("sys"));
    _panel->_reset_role_to_default("system", system);
    QVERIFY(_panel->role_actions_widget->isVisible());
}

void TestTableRoles::revert_restores_saved_texts()
{
    QLineEdit* assistant = input_of(*_panel, "assistant");
    assistant->setText(QStringLiteral("bot"));
    // Saving "bot" makes it the new reference, so reverting from "gpt" must bring back "bot" and
    // not the default list.
    _panel->save_role_config();
    assistant->setText(QStringLiteral("gpt"));
    QVERIFY(_panel->role_actions_widget->isVisible());
    QTest::mouseClick(_panel->btn_revert_roles, Qt::LeftButton);
    QCOMPARE(assistant->text(), QStringLiteral("bot"));
    QVERIFY(!_panel->role_actions_widget->isVisible());
}

void TestTableRoles::restore_role_state_is_silent()
{
    QSignalSpy changed(_panel.get(), &ConversationTable::role_config_changed);
    // Leaves an unsaved edit in place, to show that restoring replaces it and hides the buttons.
    input_of(*_panel, "user")->setText(QStringLiteral("edited"));
    QVERIFY(_panel->role_actions_widget->isVisible());
    // The record leaves out assistant on purpose. Its field keeps the default text, does not count
    // as edited, and is not added to the state that is read back.
    const CacheMap state{{"system", CacheValue("sys")}, {"user", CacheValue("human, person")}};
    _panel->restore_role_config_state(state);
    QCOMPARE(input_of(*_panel, "system")->text(), QStringLiteral("sys"));
    QCOMPARE(input_of(*_panel, "user")->text(), QStringLiteral("human, person"));
    // A category the record does not name keeps its text.
    QCOMPARE(input_of(*_panel, "assistant")->text(), QStringLiteral("assistant, model, gpt, bot"));
    QVERIFY(!_panel->role_actions_widget->isVisible());
    QCOMPARE(_panel->get_role_config_state(), state);
    QCOMPARE(changed.count(), 0);
    // An empty record changes nothing.
    _panel->restore_role_config_state(CacheMap());
    QCOMPARE(_panel->get_role_config_state(), state);
}

void TestTableRoles::turn_counting_restore_data()
{
    QTest::addColumn<QString>("initial_value");
    QTest::addColumn<QString>("final_value");
    QTest::addColumn<QString>("initial_expected");
    QTest::addColumn<QString>("final_expected");
    QTest::newRow("both known") << "0.5" << "1.0" << "0.5" << "1.0";
    // Zero is a valid choice and must not be mistaken for a missing value.
    QTest::newRow("zeros") << "0.0" << "0.0" << "0.0" << "0.0";
    // The two values are handled separately: 0.7 is not offered, so the first box keeps its
    // default 1.0, while the second still changes from 0.5 to 1.0.
    QTest::newRow("unknown value keeps selection") << "0.7" << "1.0" << "1.0" << "1.0";
    QTest::newRow("not a number") << "abc" << "" << "1.0" << "0.5";
}

void TestTableRoles::turn_counting_restore()
{
    QFETCH(QString, initial_value);
    QFETCH(QString, final_value);
    QFETCH(QString, initial_expected);
    QFETCH(QString, final_expected);
    QSignalSpy changed(_panel.get(), &ConversationTable::turn_counting_options_changed);
    _panel->restore_turn_counting_options_state(CacheMap{{"initial_assistant", CacheValue(initial_value.toStdString())},
                                                         {"final_user", CacheValue(final_value.toStdString())}});
    QCOMPARE(_panel->combo_initial_assistant->currentText(), initial_expected);
    QCOMPARE(_panel->combo_final_user->currentText(), final_expected);
    // Changing a box from code normally emits the signal, as the next test shows, so the restore
    // has to keep it quiet itself.
    QCOMPARE(changed.count(), 0);
}

void TestTableRoles::turn_counting_change_emits_numbers()
{
    QSignalSpy changed(_panel.get(), &ConversationTable::turn_counting_options_changed);
    // A change in either box emits both values, initial assistant first. Here the untouched box
    // contributes its default 1.0 beside the new 0.0.
    _panel->combo_final_user->setCurrentText(QStringLiteral("0.0"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toDouble(), 1.0);
    QCOMPARE(changed.at(0).at(1).toDouble(), 0.0);
    _panel->combo_initial_assistant->setCurrentText(QStringLiteral("0.5"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toDouble(), 0.5);
    QCOMPARE(changed.at(1).at(1).toDouble(), 0.0);
    // The signal carries numbers, but the stored state keeps the texts of the boxes, the same form
    // that the restore takes.
    QCOMPARE(_panel->get_turn_counting_options_state(),
             (CacheMap{{"initial_assistant", CacheValue("0.5")}, {"final_user", CacheValue("0.0")}}));
}

KESTRUNE_UI_TEST_MAIN(TestTableRoles)
#include "tst_table_roles.moc"
