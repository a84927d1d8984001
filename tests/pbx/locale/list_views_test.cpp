// JSON arrays of messages, trunks, extensions and registrations: the exact
// pieces, and every output read back by jq.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "support/jq.h"
#include "core/clock.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/locale/list_views.h"
#include "support/log_records.h"
#include "system/threads.h"

namespace {

class list_views : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override { clear_tables(); }
    void TearDown() override { clear_tables(); }
    static void clear_tables()
    {
        for (table* t : {&tbl_domains, &tbl_user_alias, &tbl_users, &tbl_extensions, &tbl_trunks, &tbl_messages,
                         &tbl_registrations})
            t->clear();
    }
    static void account(int row, int domain, const char* type, int id)
    {
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(id, 0), save::later);
    }
    static void alias(int row, int account_row, const char* name)
    {
        tbl_user_alias.set(row, col::user_alias::user, str(account_row, 0), save::later);
        tbl_user_alias.set(row, col::user_alias::name, str(name), save::later);
    }
    template <typename F>
    static std::vector<std::string> pieces(F write, int id)
    {
        std::list<str> out;
        ctrl_run_mutex.lock("list_views_test", 1);
        write(id, out);
        ctrl_run_mutex.unlock("list_views_test", 2);
        std::vector<std::string> texts;
        for (const str& s : out)
            texts.push_back(to_std(s));
        return texts;
    }
    static std::string joined(const std::vector<std::string>& texts)
    {
        std::string s;
        for (const std::string& t : texts)
            s += t;
        return s;
    }
    // jq's compact form of the text; "" when jq refuses it.
    static std::string jq(const std::string& json, const char* filter = ".") { return jq_output(json, filter); }
};

TEST_F(list_views, empty_results_are_empty_arrays)
{
    account(3, 1, "extensions", 7);
    account(4, 1, "hunts", 2);
    tbl_messages.set(1, col::messages::user, str("4"), save::later);   // not an extension
    EXPECT_EQ(joined(pieces(write_messages_json, 3)), "[]");
    EXPECT_EQ(joined(pieces(write_messages_json, 4)), "[]");
    EXPECT_EQ(joined(pieces(write_domain_trunks_json, 2)), "[]");
    EXPECT_EQ(joined(pieces(write_domain_extensions_json, 2)), "[]");
    EXPECT_EQ(joined(pieces(write_domain_registrations_json, 1)), "[]");
}

TEST_F(list_views, messages_are_joined_by_comma_and_newline)
{
    account(3, 1, "extensions", 7);
    for (int row : {2, 5}) {
        tbl_messages.set(row, col::messages::user, str("3"), save::later);
        tbl_messages.set(row, col::messages::type, str("voicemail"), save::later);
        tbl_messages.set(row, col::messages::from, str("\"Bob\" <sip:41@a.example>"), save::later);
        tbl_messages.set(row, col::messages::to, str("40"), save::later);
        tbl_messages.set(row, col::messages::start, str("1700000000"), save::later);
        tbl_messages.set(row, col::messages::duration, str(row == 2 ? "12" : ""), save::later);
        tbl_messages.set(row, col::messages::new_, str("true"), save::later);
        tbl_messages.set(row, col::messages::urgent, str("false"), save::later);
    }
    tbl_messages.set(3, col::messages::user, str("9"), save::later);
    const std::vector<std::string> texts = pieces(write_messages_json, 3);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "[");
    EXPECT_EQ(texts[1].substr(0, 16), "{\"id\":2,\"type\":\"");
    EXPECT_EQ(texts[2].substr(0, 2), ",\n");
    EXPECT_EQ(texts[3], "]");
    EXPECT_EQ(jq(joined(texts)),
              "[{\"id\":2,\"type\":\"voicemail\",\"from\":\"\\\"Bob\\\" <sip:41@a.example>\",\"to\":\"40\","
              "\"start\":\"1700000000\",\"duration\":12,\"new\":\"true\",\"attribute\":\"false\"},"
              "{\"id\":5,\"type\":\"voicemail\",\"from\":\"\\\"Bob\\\" <sip:41@a.example>\",\"to\":\"40\","
              "\"start\":\"1700000000\",\"duration\":0,\"new\":\"true\",\"attribute\":\"false\"}]");
}

TEST_F(list_views, trunks_of_the_domain_and_global_ones)
{
    const struct {
        int row;
        const char* domain;
        const char* global;
        const char* name;
    } rows[] = {{2, "1", "", "Main \"SIP\""}, {4, "2", "", "Other"}, {6, "3", "true", "Shared"}, {8, "1", "", "Backup"}};
    for (const auto& r : rows) {
        tbl_trunks.set(r.row, col::trunks::domain, str(r.domain), save::later);
        tbl_trunks.set(r.row, col::trunks::global, str(r.global), save::later);
        tbl_trunks.set(r.row, col::trunks::name, str(r.name), save::later);
    }
    const std::vector<std::string> texts = pieces(write_domain_trunks_json, 1);
    EXPECT_EQ(texts, (std::vector<std::string>{"[", "{\"id\":2,\"name\":\"Main \\\"SIP\\\"\"}", ",",
                                               "{\"id\":6,\"name\":\"Shared\"}", ",",
                                               "{\"id\":8,\"name\":\"Backup\"}", "]"}));
    EXPECT_EQ(jq(joined(texts), "map(.id)"), "[2,6,8]");
}

TEST_F(list_views, extensions_with_their_names_in_row_order)
{
    account(3, 1, "extensions", 7);
    account(5, 1, "extensions", 8);
    account(6, 1, "hunts", 1);
    account(9, 2, "extensions", 9);
    tbl_users.set(5, col::users::disabled, str("true"), save::later);
    tbl_users.set(3, col::users::credit, str("1.5"), save::later);
    tbl_extensions.set(7, col::extensions::first_name, str("Al\"ice"), save::later);
    tbl_extensions.set(7, col::extensions::tz, str("Europe/Berlin"), save::later);
    alias(4, 3, "40");
    alias(2, 3, "al\"ice");
    const std::vector<std::string> texts = pieces(write_domain_extensions_json, 1);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], ",");
    EXPECT_EQ(jq(joined(texts)),
              "[{\"id\":3,\"first_name\":\"Al\\\"ice\",\"display_name\":\"\",\"mb_enable\":\"\",\"fax\":\"\","
              "\"email_address\":\"\",\"euse\":\"\",\"tz\":\"Europe/Berlin\",\"alias\":[\"al\\\"ice\",\"40\"],"
              "\"credit\":\"1.5\",\"acdani\":\"\",\"ani\":\"\",\"epid\":\"\",\"dial_plan\":\"\",\"disabled\":\"\"},"
              "{\"id\":5,\"first_name\":\"\",\"display_name\":\"\",\"mb_enable\":\"\",\"fax\":\"\","
              "\"email_address\":\"\",\"euse\":\"\",\"tz\":\"\",\"alias\":[],"
              "\"credit\":\"\",\"acdani\":\"\",\"ani\":\"\",\"epid\":\"\",\"dial_plan\":\"\",\"disabled\":\"true\"}]");
    // The keys in the order they were written.
    EXPECT_EQ(jq(joined(texts), ".[0] | keys_unsorted"),
              "[\"id\",\"first_name\",\"display_name\",\"mb_enable\",\"fax\",\"email_address\",\"euse\",\"tz\","
              "\"alias\",\"credit\",\"acdani\",\"ani\",\"epid\",\"dial_plan\",\"disabled\"]");
}

TEST_F(list_views, registrations_only_not_subscriptions)
{
    account(3, 1, "extensions", 7);
    alias(1, 3, "40");
    tbl_users.set(3, col::users::alias, str("1"), save::later);   // its primary name
    const int64_t now = time_ns::now().value;
    auto hex = [](int64_t v) {
        char buffer[17];
        snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(v));
        return str(buffer);
    };
    const int64_t second = 1000000000;
    tbl_registrations.set(2, col::registrations::domain, str("1"), save::later);
    tbl_registrations.set(2, col::registrations::fuser, str("3"), save::later);
    tbl_registrations.set(2, col::registrations::user_agent, str("Phone/1.0"), save::later);
    tbl_registrations.set(2, col::registrations::date, hex(now + 3600 * second), save::later);
    tbl_registrations.set(2, col::registrations::start, hex(now - 100 * second), save::later);
    tbl_registrations.set(2, col::registrations::contact, str("<sip:40@192.0.2.1>"), save::later);
    tbl_registrations.set(4, col::registrations::domain, str("1"), save::later);
    tbl_registrations.set(4, col::registrations::fuser, str("3"), save::later);
    tbl_registrations.set(4, col::registrations::event, str("dialog"), save::later);
    tbl_registrations.set(5, col::registrations::domain, str("1"), save::later);   // no date, no start
    tbl_registrations.set(6, col::registrations::domain, str("2"), save::later);
    const std::vector<std::string> texts = pieces(write_domain_registrations_json, 1);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], ",");
    const std::string all = joined(texts);
    EXPECT_EQ(jq(all, "length"), "2");
    EXPECT_EQ(jq(all, ".[0] | [.id, .user, .ua, .contact, .www, .adr]"),
              "[3,\"40\",\"Phone/1.0\",\"<sip:40@192.0.2.1>\",\"\",\"\"]");
    // A loaded machine may pass a few seconds between writing and reading.
    EXPECT_EQ(jq(all, ".[0].duration <= 3600 and .[0].duration > 3000"), "true");
    EXPECT_EQ(jq(all, ".[0].total >= 100 and .[0].total < 700"), "true");
    EXPECT_EQ(jq(all, ".[1] | [.id, .duration, .total]"), "[0,0,0]");
}

}  // namespace
