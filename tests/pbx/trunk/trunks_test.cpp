// The control half's trunk configuration: one setup command per trunks row,
// at start-up and after every saved change, and removal after deletion.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/codec.h"
#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/trunk/trunks.h"
#include "server/system_notices.h"
#include "support/control_standin.h"
#include "support/log_records.h"
#include "system/threads.h"

namespace {

class trunk_config : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        clear_tables();
        take_posted_commands();
    }
    void TearDown() override
    {
        tbl_trunks.set_change_callback(nullptr);
        clear_tables();
        take_posted_commands();
    }
    static void clear_tables()
    {
        tbl_trunks.clear();
        tbl_domains.clear();
        tbl_domain_alias.clear();
        tbl_user_alias.clear();
    }
    static void domain(int row, const char* country, const char* area)
    {
        tbl_domains.set(row, col::domains::name, str("pbx.example"), save::later);
        tbl_domains.set(row, col::domains::country_code, str(country), save::later);
        tbl_domains.set(row, col::domains::area_code, str(area), save::later);
    }
    static void alias(int row, const char* name, int domain_row, int trunk_row)
    {
        tbl_user_alias.set(row, col::user_alias::name, str(name), save::later);
        tbl_user_alias.set(row, col::user_alias::domain, str(domain_row, 0), save::later);
        if (trunk_row)
            tbl_user_alias.set(row, col::user_alias::trunk, str(trunk_row, 0), save::later);
    }
    static void trunk(int row, std::initializer_list<std::pair<const str&, const char*>> cells)
    {
        for (const auto& [column, value] : cells)
            tbl_trunks.set(row, column, str(value), save::later);
    }
    static std::vector<recorded_message> applied(int row)
    {
        ctrl_run_mutex.lock("trunks_test", 1);
        apply_trunk_settings(row);
        ctrl_run_mutex.unlock("trunks_test", 2);
        return take_posted_commands();
    }
};

std::string golden(const char* name)
{
    std::ifstream in(std::string(PBX_TEST_DATA) + "/pbx/" + name);
    std::stringstream text;
    text << in.rdbuf();
    std::string s;
    for (char ch : text.str())
        if (!isspace(static_cast<unsigned char>(ch)))
            s += ch;
    return s;  // hexadecimal, folded into lines
}

}  // namespace

TEST_F(trunk_config, setup_command_byte_for_byte)
{
    domain(2, "49", "030");
    tbl_domain_alias.set(1, col::domain_alias::domain, str("2"), save::later);
    tbl_domain_alias.set(1, col::domain_alias::name, str("pbx.example"), save::later);
    tbl_domain_alias.set(2, col::domain_alias::domain, str("2"), save::later);
    tbl_domain_alias.set(2, col::domain_alias::name, str("10.0.0.5"), save::later);
    alias(1, "+4930555", 2, 7);
    alias(2, "200", 2, 7);
    alias(3, "+4930111", 2, 8);  // bound elsewhere, but global: ours too
    alias(4, "300", 2, 8);       // bound elsewhere: not ours
    alias(5, "+4930999", 3, 7);  // another domain
    namespace c = col::trunks;
    trunk(7, {{c::domain, "2"},          {c::name, "carrier"},         {c::type, "register"},
              {c::reg_account, "4930"},  {c::reg_registrar, "sip.example"}, {c::reg_user, "u"},
              {c::reg_pass, "secret"},   {c::expires, "600"},          {c::prack, "true"},
              {c::rtp_begin, "20000"},   {c::sip_port, "5080"},        {c::require, "100rel"},
              {c::cid_update, "update"}, {c::use_sdes, "true"}});
    std::vector<recorded_message> commands = applied(7);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].tag, 61);
    EXPECT_EQ(to_std(hex_encode(commands[0].value, false)), golden("setup_trunk.hex"));
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 37)), "+4930111 +4930555 200");
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 44)), "pbx.example 10.0.0.5");
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 35)), "49");  // the domain's country code
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 10)), "30");  // its area code without the 0
}

TEST_F(trunk_config, account_codes_and_left_out_elements)
{
    domain(2, "49", "030");
    namespace c = col::trunks;
    trunk(7, {{c::domain, "2"}, {c::type, "gateway"}, {c::reg_account, "4930"}, {c::country_code, "1"},
              {c::area_code, "0212"}});
    std::vector<recorded_message> commands = applied(7);
    ASSERT_EQ(commands.size(), 1u);
    const str& v = commands[0].value;
    EXPECT_EQ(to_std(tlv_element(v, 1)), "");  // a gateway sends no account
    EXPECT_EQ(to_std(tlv_element(v, 35)), "1");
    EXPECT_EQ(to_std(tlv_element(v, 10)), "212");
    EXPECT_EQ(to_std(tlv_element(v, 129)), "0");  // empty port as a number
    std::set<int> tags;
    for (const recorded_message& e : tlv_elements(v))
        tags.insert(e.tag);
    for (int optional : {38, 40, 105, 89, 3, 24})
        EXPECT_EQ(tags.count(optional), 0u) << optional;
    for (int always : {43, 85, 147, 1, 37, 44, 10, 35, 124, 125, 168, 170})
        EXPECT_EQ(tags.count(always), 1u) << always;
}

TEST_F(trunk_config, start_up_clears_status_and_follows_changes)
{
    namespace c = col::trunks;
    trunk(3, {{c::name, "a"}, {c::status, "registered"}, {c::minor, "x"}, {c::staadr, "1.2.3.4"}});
    trunk(4, {{c::name, "b"}});
    init_trunks();
    std::vector<recorded_message> commands = take_posted_commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 85)), "3");
    EXPECT_EQ(to_std(tlv_element(commands[1].value, 85)), "4");
    EXPECT_EQ(to_std(tbl_trunks.get(3, c::status)), "");
    EXPECT_EQ(to_std(tbl_trunks.get(3, c::minor)), "");
    EXPECT_EQ(to_std(tbl_trunks.get(3, c::staadr)), "");

    // A saved change resends the whole trunk; a deletion removes it.
    ctrl_run_mutex.lock("trunks_test", 1);
    tbl_trunks.set(4, c::name, str("renamed"), save::now_and_notify);
    ctrl_run_mutex.unlock("trunks_test", 2);
    commands = take_posted_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].tag, 61);
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 147)), "renamed");

    ctrl_run_mutex.lock("trunks_test", 1);
    tbl_trunks.delete_row(4);
    ctrl_run_mutex.unlock("trunks_test", 2);
    commands = take_posted_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].tag, 13);
    EXPECT_EQ(to_std(tlv_element(commands[0].value, 85)), "4");
}

// The server half's status reports are written into the row and saved, but
// are no configuration change: the trunk is not sent to the server half
// again (which would restart a failing registration at once, and again
// with its next report).
TEST_F(trunk_config, status_reports_are_stored_without_sending_the_trunk_again)
{
    namespace c = col::trunks;
    trunk(5, {{c::name, "provider"}});
    init_trunks();
    take_posted_commands();
    // The event's elements as out_trunk_status writes them: 146 the trunk,
    // 73 the status, 77 the minor text, 4 an address.
    auto report = [](const char* status, const char* minor, const char* address) {
        str elements = tlv_encode(146, str("5"));
        if (*status)
            elements.append(tlv_encode(73, str(status)));
        if (*minor)
            elements.append(tlv_encode(77, str(minor)));
        elements.append(tlv_encode(4, str(address)));
        ctrl_run_mutex.lock("trunks_test", 3);
        handle_trunk_status(elements);
        ctrl_run_mutex.unlock("trunks_test", 4);
    };
    report("503 Service Unavailable", "Registration failed, retry after 60 seconds", "127.0.0.1:9");
    EXPECT_EQ(to_std(tbl_trunks.get(5, c::status)), "503 Service Unavailable");
    EXPECT_EQ(to_std(tbl_trunks.get(5, c::staadr)), "127.0.0.1:9");
    // The same status from another address; a report of an address alone.
    report("503 Service Unavailable", "Registration failed, retry after 60 seconds", "127.0.0.1:10");
    report("", "", "127.0.0.1:11");
    EXPECT_EQ(to_std(tbl_trunks.get(5, c::staadr)), "127.0.0.1:11");
    EXPECT_TRUE(take_posted_commands().empty());
}
