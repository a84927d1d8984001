// A domain's account list and the summary of all domains as JSON: the keys
// in their order, the optional keys, the counts, the separators, and every
// document read back by jq.
#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/domain/domain_lists.h"
#include "support/jq.h"
#include "support/log_records.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

class domain_lists : public ::testing::Test {
protected:
    // Emptying the tables deletes their row files: in a folder of its own
    // that cannot reach the rows other test processes are saving.
    static void SetUpTestSuite()
    {
        folder.enter("domain_lists");
        init_tables();
    }
    static void TearDownTestSuite() { folder.leave(); }
    static inline scratch_folder folder;
    void SetUp() override
    {
        ctrl_run_mutex.lock("domain_lists_test", 1);
        clear();
        saved_policy = ctrl_read_registry(setting::password_policy);
        saved_change = ctrl_read_registry(setting::ac_dom_admin);
        registry_store(setting::password_policy, str("none"));
        registry_store(setting::ac_dom_admin, str("true"));   // the built-in default
    }
    void TearDown() override
    {
        registry_store(setting::password_policy, saved_policy);
        registry_store(setting::ac_dom_admin, saved_change);
        clear();
        ctrl_run_mutex.unlock("domain_lists_test", 2);
    }
    static void clear()
    {
        for (table* t : {&tbl_domains, &tbl_domain_alias, &tbl_users, &tbl_user_alias, &tbl_extensions, &tbl_hunts,
                         &tbl_srvflags, &tbl_registrations, &tbl_dial_plan})
            t->clear();
    }
    // A "users" row with its per-type row and its primary alias (same row
    // number as the account).
    static void account(int row, int domain, const char* type, int id, const char* name)
    {
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(id, 0), save::later);
        tbl_users.set(row, col::users::alias, str(row, 0), save::later);
        alias(row, row, domain, name);
    }
    static void alias(int row, int account_row, int domain, const char* name)
    {
        tbl_user_alias.set(row, col::user_alias::user, str(account_row, 0), save::later);
        tbl_user_alias.set(row, col::user_alias::domain, str(domain, 0), save::later);
        tbl_user_alias.set(row, col::user_alias::name, str(name), save::later);
    }
    static void registration(int row, int domain, int account, const char* event)
    {
        tbl_registrations.set(row, col::registrations::domain, str(domain, 0), save::later);
        tbl_registrations.set(row, col::registrations::tuser, str(account, 0), save::later);
        tbl_registrations.set(row, col::registrations::event, str(event), save::later);
    }
    static std::string list(int domain, const char* filter) { return to_std(write_domain_list_json(domain, str(filter))); }
    str saved_policy, saved_change;
};

TEST_F(domain_lists, account_list_has_the_eight_keys_in_order_and_crlf_between_objects)
{
    account(1, 1, "extensions", 1, "40");
    alias(10, 1, 1, "+4930123440");
    alias(11, 1, 1, "max\"m");
    account(2, 1, "hunts", 1, "500");
    account(3, 2, "extensions", 2, "41");   // another domain
    tbl_users.set(1, col::users::ani, str("+4930123440"), save::later);
    tbl_users.set(1, col::users::visible, str("false"), save::later);
    tbl_users.set(2, col::users::disabled, str("true"), save::later);
    tbl_extensions.set(1, col::extensions::first_name, str("Max"), save::later);
    tbl_extensions.set(1, col::extensions::display_name, str("Muster"), save::later);
    tbl_hunts.set(1, col::hunts::display, str("Sales"), save::later);

    const std::string text = list(1, "");
    EXPECT_EQ(text,
              "{\"action\":\"domain-list\",\"accounts\":["
              "{\"id\":1,\"account\":\"40\",\"alias\":[\"40\",\"+4930123440\",\"max\\\"m\"],\"ani\":\"+4930123440\","
              "\"type\":\"extensions\",\"disabled\":\"\",\"visible\":\"false\",\"name\":\"Max Muster\"},\r\n"
              "{\"id\":2,\"account\":\"500\",\"alias\":[\"500\"],\"ani\":\"\",\"type\":\"hunts\",\"disabled\":\"true\","
              "\"visible\":\"\",\"name\":\"Sales\"}],\"change\":\"true\"}");
    EXPECT_EQ(jq_output(text, ".accounts[0] | keys_unsorted"),
              "[\"id\",\"account\",\"alias\",\"ani\",\"type\",\"disabled\",\"visible\",\"name\"]");
    EXPECT_EQ(jq_output(text, ".accounts[0].alias[2]"), "\"max\\\"m\"");

    registry_store(setting::ac_dom_admin, str("false"));
    EXPECT_EQ(jq_output(list(1, ""), ".change"), "\"false\"");
}

TEST_F(domain_lists, empty_domain_and_unknown_filter_give_an_empty_array)
{
    account(1, 1, "extensions", 1, "40");
    for (const char* filter : {"", "acds"}) {
        const std::string text = list(filter[0] ? 1 : 7, filter);
        EXPECT_EQ(text, "{\"action\":\"domain-list\",\"accounts\":[],\"change\":\"true\"}") << filter;
        EXPECT_EQ(jq_output(text, ".accounts | length"), "0");
    }
}

TEST_F(domain_lists, hunt_filter_lists_only_hunt_groups_without_status_keys)
{
    account(1, 1, "extensions", 1, "40");
    account(2, 1, "hunts", 1, "500");
    account(3, 1, "hunts", 2, "501");
    const std::string text = list(1, "hunts");
    EXPECT_EQ(jq_output(text, "[.accounts[].account]"), "[\"500\",\"501\"]");
    EXPECT_EQ(jq_output(text, "[.accounts[] | keys | length]"), "[8,8]");
    EXPECT_NE(text.find("},\r\n{"), std::string::npos);
}

TEST_F(domain_lists, extension_keys_in_order_with_counts_and_times)
{
    account(1, 1, "extensions", 1, "40");
    tbl_users.set(1, col::users::department, str("Sales"), save::later);
    tbl_users.set(1, col::users::building, str("B2"), save::later);
    auto ext = [](const str& column, const char* value) { tbl_extensions.set(1, column, str(value), save::later); };
    ext(col::extensions::position, "Lead");
    ext(col::extensions::euse, "");
    ext(col::extensions::cell_dis, "+4917012345");
    ext(col::extensions::cell_in, "true");
    ext(col::extensions::email_address, "max@example.com");
    ext(col::extensions::cfa, "41");
    ext(col::extensions::lastcall, "1700000000");
    ext(col::extensions::vm_indicator, "2/5");
    tbl_extensions.set(1, col::extensions::pnp_open, time_to_hex(time_ns(time_ns::now().value + 100'000'000'000)),
                       save::later);
    registration(1, 1, 1, "");
    registration(2, 1, 1, "");
    registration(3, 1, 1, "dialog");   // a subscription
    registration(4, 1, 9, "");         // another account

    const std::string text = list(1, "extensions");
    EXPECT_EQ(jq_output(text, ".accounts[0] | keys_unsorted"),
              "[\"id\",\"account\",\"alias\",\"ani\",\"type\",\"disabled\",\"visible\",\"name\",\"pnp\",\"position\","
              "\"department\",\"building\",\"euse\",\"regs\",\"cell\",\"callin\",\"email\",\"dnd\",\"cfa\",\"last\","
              "\"vm\"]");
    EXPECT_EQ(jq_output(text, ".accounts[0] | [.position,.department,.building,.euse,.regs,.cell,.callin,.email,"
                              ".dnd,.cfa,.last,.vm]"),
              "[\"Lead\",\"Sales\",\"B2\",\"\",2,\"+4917012345\",\"true\",\"max@example.com\",false,\"41\","
              "\"1700000000\",\"2/5\"]");
    const std::string pnp = jq_output(text, ".accounts[0].pnp");
    EXPECT_TRUE(pnp == "100" || pnp == "99") << pnp;

    // A window that closed, and none at all, read 0.
    tbl_extensions.set(1, col::extensions::pnp_open, time_to_hex(time_ns(time_ns::now().value - 5'000'000'000)),
                       save::later);
    EXPECT_EQ(jq_output(list(1, "extensions"), ".accounts[0].pnp"), "0");
    tbl_extensions.set(1, col::extensions::pnp_open, str(), save::later);
    EXPECT_EQ(jq_output(list(1, "extensions"), ".accounts[0].pnp"), "0");
}

TEST_F(domain_lists, hotel_rooms_have_check_in_and_access_level)
{
    account(1, 1, "extensions", 1, "40");
    account(2, 1, "extensions", 2, "41");
    tbl_extensions.set(1, col::extensions::euse, str("hotel"), save::later);
    tbl_extensions.set(1, col::extensions::checked_in, str("true"), save::later);
    tbl_extensions.set(1, col::extensions::access_level, str("local"), save::later);
    tbl_extensions.set(2, col::extensions::checked_in, str("true"), save::later);
    const std::string text = list(1, "extensions");
    EXPECT_EQ(jq_output(text, "[.accounts[] | [.checkedin, .accesslevel]]"), "[[\"true\",\"local\"],[null,null]]");
    EXPECT_EQ(jq_output(text, ".accounts[0] | keys_unsorted | .[12:15]"),
              "[\"euse\",\"checkedin\",\"accesslevel\"]");
}

TEST_F(domain_lists, dial_plan_only_when_set_and_not_the_domain_default)
{
    tbl_domains.set(1, col::domains::default_dialplan, str("3"), save::later);
    tbl_dial_plan.set(3, col::dial_plan::name, str("Default"), save::later);
    tbl_dial_plan.set(4, col::dial_plan::name, str("Night \"late\""), save::later);
    account(1, 1, "extensions", 1, "40");   // the default
    account(2, 1, "extensions", 2, "41");   // its own plan
    account(3, 1, "extensions", 3, "42");   // the default named explicitly
    tbl_users.set(2, col::users::dial_plan, str("4"), save::later);
    tbl_users.set(3, col::users::dial_plan, str("3"), save::later);
    const std::string text = list(1, "extensions");
    EXPECT_EQ(jq_output(text, "[.accounts[] | .dialplan]"), "[null,\"Night \\\"late\\\"\",null]");
    EXPECT_EQ(jq_output(text, ".accounts[1] | keys_unsorted | index(\"dialplan\") - index(\"euse\")"),
              "1");

    // Without a domain default, a plan of the account's own always shows.
    tbl_domains.set(1, col::domains::default_dialplan, str(), save::later);
    tbl_users.set(2, col::users::dial_plan, str(), save::later);
    EXPECT_EQ(jq_output(list(1, "extensions"), "[.accounts[] | .dialplan]"), "[null,null,\"Default\"]");
}

TEST_F(domain_lists, strength_keys_follow_the_password_policy)
{
    account(1, 1, "extensions", 1, "40");   // weak everything
    account(2, 1, "extensions", 2, "41");   // strong passwords, no PIN
    auto ext = [](int row, const str& column, const char* value) { tbl_extensions.set(row, column, str(value), save::later); };
    ext(1, col::extensions::password, "1234");
    ext(1, col::extensions::web_pass, "abc");
    ext(1, col::extensions::mb_pin, "1234");
    ext(2, col::extensions::password, "Xq7#Lm2!Rt9@Vb");
    ext(2, col::extensions::web_pass, "Pz4$Kw8&Nd3*Hj");
    ext(2, col::extensions::mb_pin, "");

    registry_store(setting::password_policy, str("medium"));
    std::string text = list(1, "extensions");
    EXPECT_EQ(jq_output(text, ".accounts[0] | keys_unsorted | .[-3:]"),
              "[\"secure_sip_pass\",\"secure_web_pass\",\"secure_pin\"]");
    EXPECT_EQ(jq_output(text, ".accounts[0] | [.secure_sip_pass, .secure_web_pass, .secure_pin]"),
              "[false,false,false]");
    EXPECT_EQ(jq_output(text, ".accounts[1] | keys_unsorted | map(select(startswith(\"secure_\")))"), "[]");

    // Only the weak PIN of the second account shows, the empty one never.
    ext(2, col::extensions::mb_pin, "1111");
    EXPECT_EQ(jq_output(list(1, "extensions"), ".accounts[1] | keys_unsorted | map(select(startswith(\"secure_\")))"),
              "[\"secure_pin\"]");

    registry_store(setting::password_policy, str("low"));
    EXPECT_EQ(jq_output(list(1, "extensions"), "[.accounts[] | keys_unsorted[] | select(startswith(\"secure_\"))]"),
              "[]");
}

TEST_F(domain_lists, service_flags_carry_their_state)
{
    account(1, 1, "srvflags", 1, "night");
    account(2, 1, "extensions", 1, "40");
    const std::string text = list(1, "srvflags");
    EXPECT_EQ(jq_output(text, "[.accounts[] | keys_unsorted[-1], .state]"), "[\"state\",\"false\"]");
}

TEST_F(domain_lists, summary_counts_accounts_extensions_and_phone_registrations)
{
    tbl_domains.set(1, col::domains::name, str("a.example"), save::later);
    tbl_domains.set(1, col::domains::country_code, str("49"), save::later);
    tbl_domains.set(3, col::domains::name, str("b\\example"), save::later);
    tbl_domain_alias.set(1, col::domain_alias::domain, str("1"), save::later);
    tbl_domain_alias.set(1, col::domain_alias::name, str("a.example"), save::later);
    tbl_domain_alias.set(2, col::domain_alias::domain, str("1"), save::later);
    tbl_domain_alias.set(2, col::domain_alias::name, str("pbx.a.example"), save::later);
    account(1, 1, "extensions", 1, "40");
    account(2, 1, "extensions", 2, "41");
    account(3, 1, "hunts", 1, "500");
    account(4, 3, "conferences", 1, "800");
    registration(1, 1, 1, "");
    registration(2, 1, 2, "");
    registration(3, 1, 2, "message-summary");
    registration(4, 3, 4, "dialog");   // only a subscription in domain 3

    const std::string text = to_std(write_domains_json());
    EXPECT_EQ(text,
              "[{\"id\":1,\"name\":\"a.example\",\"alias\":[\"a.example\",\"pbx.a.example\"],\"country\":\"49\","
              "\"extensions\":2,\"accounts\":3,\"registrations\":2},"
              "{\"id\":3,\"name\":\"b\\\\example\",\"alias\":[],\"country\":\"\",\"extensions\":0,\"accounts\":1,"
              "\"registrations\":0}]");
    EXPECT_EQ(jq_output(text, "[.[] | .registrations]"), "[2,0]");
    EXPECT_EQ(jq_output(text, ".[1].name"), "\"b\\\\example\"");
}

TEST_F(domain_lists, no_domains_is_an_empty_array)
{
    EXPECT_EQ(to_std(write_domains_json()), "[]");
    EXPECT_EQ(jq_output("[]", "length"), "0");
}

TEST_F(domain_lists, names_with_control_bytes_and_non_utf8_stay_valid_json)
{
    account(1, 1, "extensions", 1, "a\x01\tb");
    tbl_extensions.set(1, col::extensions::first_name, str("Jos\xe9"), save::later);   // ISO-8859-1
    tbl_domains.set(1, col::domains::name, str("line\r\nbreak"), save::later);
    const std::string text = list(1, "extensions");
    EXPECT_EQ(jq_output(text, ".accounts[0] | [.account, .name]"), "[\"a\\u0001\\tb\",\"José\"]");
    EXPECT_EQ(jq_output(to_std(write_domains_json()), ".[0].name"), "\"line\\r\\nbreak\"");
}

}  // namespace
