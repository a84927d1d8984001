// The syslog buffers of accounts: which datagrams are kept, for whom, and
// how many; the datagrams of the started program's listener are covered by
// monitoring_program_test.cpp.
#include <string>

#include "core/ip_address.h"
#include "system/device_syslog.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"

namespace {

class device_syslog : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        reset_device_syslog();
    }
    void TearDown() override
    {
        reset_device_syslog();
        system_test::TearDown();
    }
    static ip_address from(const char* address) { return ip_address(parse_ip(str(address)), 514); }
    // "level/facility/msg" of each line, in order.
    static std::string lines(int account)
    {
        const std::string json = to_std(get_account_syslog_json(account));
        std::string out;
        for (size_t at = json.find("\"level\":"); at != std::string::npos; at = json.find("\"level\":", at + 1)) {
            const size_t level_end = json.find(',', at);
            const size_t facility = json.find("\"facility\":", at) + 11;
            const size_t facility_end = json.find(',', facility);
            const size_t msg = json.find("\"msg\":", at) + 6;
            const size_t msg_end = json.find('}', msg);
            out += json.substr(at + 8, level_end - at - 8) + "/" + json.substr(facility, facility_end - facility) +
                   "/" + json.substr(msg, msg_end - msg) + " ";
        }
        return out;
    }
};

TEST_F(device_syslog, only_a_priority_of_one_to_three_digits_and_a_message_is_kept)
{
    add_syslog_watch(7, str("192.0.2.10"));
    struct datagram_case {
        const char* text;
        const char* kept;   // "level/facility/msg ", "" when ignored
    } const cases[] = {
        {"<13>a", "5/1/\"a\" "},
        {"<13>", ""},
        {"<1>x", "1/0/\"x\" "},
        {"<191>text", "7/23/\"text\" "},
        {"<192>text", ""},
        {"<1234>text", ""},
        {"13>text", ""},
        {"<1x>text", ""},
        {"", ""},
        {"<", ""},
        {"<34>Oct 11 22:14:15 phone app: up", "2/4/\"Oct 11 22:14:15 phone app: up\" "},
    };
    for (const datagram_case& c : cases) {
        reset_device_syslog();
        add_syslog_watch(7, str("192.0.2.10"));
        syslog_input(from("192.0.2.10"), str(c.text));
        EXPECT_EQ(lines(7), c.kept) << c.text;
    }
}

TEST_F(device_syslog, lines_go_to_every_account_that_watches_the_sender)
{
    EXPECT_EQ(to_std(syslog_stats_json()), "{}");
    EXPECT_EQ(to_std(get_account_syslog_json(7)), "[]");
    add_syslog_watch(7, str("192.0.2.10"));
    add_syslog_watch(8, str("192.0.2.10"));
    add_syslog_watch(8, str("[2001:db8::5]"));
    add_syslog_watch(0, str("192.0.2.99"));   // no account: nothing
    EXPECT_EQ(to_std(syslog_stats_json()), "{\"users\":2}");
    syslog_input(from("192.0.2.10"), str("<13>both"));
    syslog_input(from("2001:db8::5"), str("<13>eight"));
    // A dual-stack socket's view of an IPv4 sender.
    static const unsigned char mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 10};
    syslog_input(ip_address(str(reinterpret_cast<const char*>(mapped), 16), 514), str("<13>mapped"));
    syslog_input(from("192.0.2.99"), str("<13>nobody"));
    EXPECT_EQ(lines(7), "5/1/\"both\" 5/1/\"mapped\" ");
    EXPECT_EQ(lines(8), "5/1/\"both\" 5/1/\"eight\" 5/1/\"mapped\" ");
    EXPECT_EQ(to_std(syslog_stats_json()), "{\"messages\":5,\"users\":2}");
    // The last account of an address takes it out of the map.
    remove_syslog_watch(7, str("192.0.2.10"));
    EXPECT_EQ(to_std(syslog_stats_json()), "{\"messages\":5,\"users\":2}");
    remove_syslog_watch(8, str("192.0.2.10"));
    EXPECT_EQ(to_std(syslog_stats_json()), "{\"messages\":5,\"users\":1}");
    syslog_input(from("192.0.2.10"), str("<13>late"));
    EXPECT_EQ(lines(7), "5/1/\"both\" 5/1/\"mapped\" ");
}

TEST_F(device_syslog, a_buffer_holds_one_line_more_than_the_size_setting)
{
    ctrl_write_registry(setting::syslog_max_size, str("2"), false);
    add_syslog_watch(7, str("192.0.2.10"));
    for (const char* text : {"<13>1", "<13>2", "<13>3", "<13>4"})
        syslog_input(from("192.0.2.10"), str(text));
    EXPECT_EQ(lines(7), "5/1/\"2\" 5/1/\"3\" 5/1/\"4\" ");
    const std::string json = to_std(get_account_syslog_json(7));
    EXPECT_EQ(json.substr(0, 9), "[{\"time\":") << json;
}

}  // namespace
