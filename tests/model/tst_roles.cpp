/*
 * Checks how a RoleConfig sorts the role names of messages into categories, and how it is built
 * from, and turned back into, a text form that lists each category's names separated by commas.
 * Lookups go through `normalize`, which yields a category or nothing, and through the `is_...`
 * predicates; `primary_name` goes the other way, from a category to a name. The tests share only
 * the default config and its mappings, which none of them changes, so they can run in any order.
 */
#include "json/json_value.h"
#include "model/conversation_model_roles.h"

#include <QtTest>

using namespace kestrune;

namespace {

// Gives a missing category a visible text, so that the data table can hold it in a QString column
// and a failed comparison prints it.
QString category_text(const std::optional<std::string>& category)
{
    return category ? QString::fromStdString(*category) : QStringLiteral("<none>");
}

}  // namespace

class TestRoles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void default_normalize_data();
    void default_normalize();
    void non_string_roles_have_no_category();
    void category_predicates();
    void default_to_dict();
    void from_dict_drops_empty_categories();
    void empty_mappings_have_no_categories();
    void role_lists_replace_their_category();
    void later_category_wins_for_shared_name();
    void dict_round_trip();
    void mappings_is_a_copy();
};

void TestRoles::default_normalize_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("category");

    // The default mappings hold "gpt" in lower case, so this row matches only if letter case is
    // ignored.
    QTest::newRow("GPT") << "GPT" << "assistant";
    QTest::newRow("Developer") << "Developer" << "system";
    QTest::newRow("model") << "model" << "assistant";
    QTest::newRow("USER") << "USER" << "user";
    QTest::newRow("tool") << "tool" << "<none>";
    // The default user category holds just "user", so "human" has no category here.
    QTest::newRow("human") << "human" << "<none>";
    QTest::newRow("empty") << "" << "<none>";
    // A looked-up role is not trimmed, unlike the names that `from_dict` splits out of a text such
    // as "human, user".
    QTest::newRow("leading space") << " user" << "<none>";
}

void TestRoles::default_normalize()
{
    QFETCH(QString, role);
    QFETCH(QString, category);
    QCOMPARE(category_text(DEFAULT_ROLE_CONFIG.normalize(role.toStdString())), category);
    // The same role given as a JSON string must reach the same category as the plain string, so
    // the two overloads cannot drift apart.
    QCOMPARE(category_text(DEFAULT_ROLE_CONFIG.normalize(json::Value(role.toStdString()))), category);
}

void TestRoles::non_string_roles_have_no_category()
{
    QCOMPARE(category_text(DEFAULT_ROLE_CONFIG.normalize(json::Value())), QStringLiteral("<none>"));
    // A number is not turned into text first; a role that is not a JSON string has no category,
    // whatever its value.
    QCOMPARE(category_text(DEFAULT_ROLE_CONFIG.normalize(json::Value(5))), QStringLiteral("<none>"));
    QCOMPARE(category_text(DEFAULT_ROLE_CONFIG.normalize(json::Value::array())), QStringLiteral("<none>"));
    QVERIFY(!DEFAULT_ROLE_CONFIG.is_user(json::Value(true)));
}

void TestRoles::category_predicates()
{
    const RoleConfig& config = DEFAULT_ROLE_CONFIG;
    QVERIFY(config.is_system("developer"));
    QVERIFY(config.is_user("User"));
    QVERIFY(config.is_assistant("bot"));
    QVERIFY(config.is_user_or_assistant("gpt"));
    QVERIFY(config.is_user_or_assistant("user"));
    QVERIFY(!config.is_user_or_assistant("system"));
    QVERIFY(!config.is_system("tool"));
    QCOMPARE(config.primary_name("assistant"), std::string("assistant"));
    QCOMPARE(config.primary_name("system"), std::string("system"));
    // A word that is not a category comes back unchanged, so the caller gets a usable name in any
    // case.
    QCOMPARE(config.primary_name("narrator"), std::string("narrator"));
}

void TestRoles::default_to_dict()
{
    // RoleDict is a sequence of pairs, so the order of the categories counts here as well as the
    // order of the names and the ", " between them.
    const RoleDict expected = {
        {"system", "system, developer"},
        {"assistant", "assistant, model, gpt, bot"},
        {"user", "user"},
    };
    QCOMPARE(DEFAULT_ROLE_CONFIG.to_dict(), expected);
    QCOMPARE(DEFAULT_ROLE_CONFIG.mappings(), DEFAULT_ROLE_MAPPINGS);
}

void TestRoles::from_dict_drops_empty_categories()
{
    // " ,  " splits into blank names only. With none left, the system category is dropped rather
    // than kept with an empty list, while "human, user" gives two names.
    const RoleConfig config = RoleConfig::from_dict({{"system", " ,  "}, {"user", "human, user"}});
    const RoleMappings expected = {{"user", {"human", "user"}}};
    QCOMPARE(config.mappings(), expected);
    QVERIFY(!config.normalize("system"));
    QCOMPARE(category_text(config.normalize("Human")), QStringLiteral("user"));
    QVERIFY(!config.normalize("assistant"));
    // A dropped category matches no role, but its primary name is still its own word.
    QCOMPARE(config.primary_name("system"), std::string("system"));
    QCOMPARE(config.primary_name("user"), std::string("human"));
}

void TestRoles::empty_mappings_have_no_categories()
{
    // Giving every category an empty text does not bring the defaults back: no role matches until
    // names are given.
    const RoleConfig from_empty = RoleConfig::from_dict({{"system", ""}, {"user", ""}, {"assistant", ""}});
    QVERIFY(from_empty.mappings().empty());
    QVERIFY(!from_empty.normalize("user"));
    QVERIFY(!from_empty.normalize("assistant"));
    QCOMPARE(from_empty.primary_name("assistant"), std::string("assistant"));
    QVERIFY(from_empty.to_dict().empty());

    const RoleConfig explicit_empty{RoleMappings{}};
    QVERIFY(!explicit_empty.normalize("system"));

    // Without an argument the default mappings apply, unlike the explicitly empty mappings above,
    // which stay empty.
    const RoleConfig defaults{};
    QCOMPARE(defaults.mappings(), DEFAULT_ROLE_MAPPINGS);
}

void TestRoles::role_lists_replace_their_category()
{
    // The arguments are the mappings, then the system, user and assistant names. Without mappings
    // the defaults are the base, and each list given replaces its category whole: "user" stops
    // matching once the list is {"Human"}. The system list is left out, so "developer" still
    // matches.
    const RoleConfig config(std::nullopt, std::nullopt, std::vector<std::string>{"Human"},
                            std::vector<std::string>{"AI"});
    QVERIFY(config.is_user("human"));
    QVERIFY(!config.is_user("user"));
    QVERIFY(config.is_assistant("ai"));
    QVERIFY(!config.is_assistant("gpt"));
    QVERIFY(config.is_system("developer"));
    // The name keeps the case it was given in, although matching ignores case.
    QCOMPARE(config.primary_name("user"), std::string("Human"));

    // A category missing from the mappings is added.
    const RoleConfig added(RoleMappings{{"user", {"user"}}}, std::vector<std::string>{"sys"});
    QVERIFY(added.is_system("SYS"));
    const RoleMappings expected = {{"user", {"user"}}, {"system", {"sys"}}};
    QCOMPARE(added.mappings(), expected);
}

void TestRoles::later_category_wins_for_shared_name()
{
    // The two names differ only in case, so they compete for one lookup entry, and the category
    // listed later takes it.
    const RoleConfig config(RoleMappings{{"system", {"narrator"}}, {"assistant", {"Narrator"}}});
    QCOMPARE(category_text(config.normalize("narrator")), QStringLiteral("assistant"));
}

void TestRoles::dict_round_trip()
{
    // Joining and splitting must undo each other: {"system", "developer"} becomes "system,
    // developer" and then the same two names again, without a stray space.
    const RoleConfig config = RoleConfig::from_dict(DEFAULT_ROLE_CONFIG.to_dict());
    QCOMPARE(config.mappings(), DEFAULT_ROLE_MAPPINGS);
    QVERIFY(config == DEFAULT_ROLE_CONFIG);
}

void TestRoles::mappings_is_a_copy()
{
    RoleConfig config;
    RoleMappings copy = config.mappings();
    copy.clear();
    QCOMPARE(config.mappings(), DEFAULT_ROLE_MAPPINGS);
}

QTEST_GUILESS_MAIN(TestRoles)
#include "tst_roles.moc"
