// The system-wide messages: settings, reset, domains and the two notices.
#include "core/text_util.h"
#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/rtp_destinations.h"
#include "server/domain_replication.h"
#include "server/settings.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_requests.h"
#include "server/system_notices.h"
#include "server_fixture.h"
#include "sip/user_agent.h"
#include "support/control_standin.h"
#include "support/event_mails.h"
#include "system/registry.h"
#include "system/threads.h"

#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>

namespace {

class server_settings : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        ctrl_run_mutex.lock("server_settings", 1);
        route_event_mails();
        ctrl_run_mutex.unlock("server_settings", 2);
        take_posted_commands();  // the setting changes, told to the server half
    }
    void TearDown() override
    {
        ctrl_run_mutex.lock("server_settings", 3);
        unroute_event_mails();
        ctrl_run_mutex.unlock("server_settings", 4);
        server_test::TearDown();
    }
};

void declare_tables()
{
    static bool declared = false;
    if (!declared)
        init_tables();
    declared = true;
}

void handle_events_now()
{
    ctrl_run_mutex.lock("test", 1);
    meltrix_soap();
    ctrl_run_mutex.unlock("test", 2);
}

}  // namespace

TEST_F(server_settings, settings_before_finished_wait_for_it_and_later_changes_act_at_once)
{
    // This test program starts without "finished" (one program, one start).
    ASSERT_FALSE(srv_settings_complete());
    const int64_t builds = codec_preference_builds;
    const int64_t setups = multicast_setups;

    post_setting(str("codec_preference"), str("9 0"));
    post_setting(str("mcast_ttl"), str("2"));
    post_setting(str("FINISHED"), str("true"));   // a name, not the end mark
    run_posted_commands();
    srv_run_mutex.lock("test", 1);
    EXPECT_EQ(srv_read_registry(setting::codec_preference), "9 0");
    EXPECT_EQ(srv_read_registry(setting::mcast_ttl), "2");
    srv_run_mutex.unlock("test", 2);
    EXPECT_FALSE(srv_settings_complete());
    EXPECT_EQ(codec_preference_builds, builds);
    EXPECT_EQ(multicast_setups, setups);

    post_setting(str("finished"), str("true"));
    run_posted_commands();
    EXPECT_TRUE(srv_settings_complete());
    EXPECT_EQ(codec_preference_builds, builds + 1);
    EXPECT_EQ(multicast_setups, setups + 1);

    // After "finished": a change acts, the same value again does not.
    post_setting(str("Codec_Preference"), str("0"));   // names ignore case
    post_setting(str("codec_preference"), str("0"));
    post_setting(str("mcast_addresses"), str("224.0.1.75"));
    post_setting(str("mcast_ttl"), str("3"));
    post_setting(str("performance_limit"), str("80"));   // read anew, no action
    post_setting(str("no_such_setting"), str("x"));
    run_posted_commands();
    EXPECT_EQ(codec_preference_builds, builds + 2);
    EXPECT_EQ(multicast_setups, setups + 3);
    srv_run_mutex.lock("test", 3);
    EXPECT_EQ(srv_read_registry(setting::codec_preference), "0");
    EXPECT_EQ(srv_read_registry(setting::performance_limit), "80");
    EXPECT_EQ(srv_read_registry(424), "");
    EXPECT_EQ(srv_read_registry(-1), "");
    srv_run_mutex.unlock("test", 4);
    post_setting(str("performance_limit"), str());
    post_setting(str("mcast_addresses"), str());
    run_posted_commands();
}

TEST_F(server_settings, the_ip_replacement_list_is_read_again_after_a_change)
{
    post_setting(str("ip_replacement_list"), str("10.0.0.1/203.0.113.1"));
    post_setting(str("finished"), str("true"));
    run_posted_commands();
    srv_run_mutex.lock("test", 1);
    EXPECT_EQ(to_std(srv_read_registry(setting::ip_replacement_list)), "10.0.0.1/203.0.113.1");
    srv_run_mutex.unlock("test", 2);
    post_setting(str("ip_replacement_list"), str());
    run_posted_commands();
}

TEST_F(server_settings, the_copy_is_read_only_by_the_server_half)
{
    srv_read_registry(setting::performance_limit);   // without srv_run_mutex
    EXPECT_NE(mutex_alerts().find("Must own: srv_read_registry 258"), std::string::npos);
    unlink("mutex.txt");
    srv_run_mutex.lock("test", 1);
    ctrl_run_mutex.lock("test", 2);
    srv_read_registry(setting::performance_limit);
    ctrl_run_mutex.unlock("test", 3);
    srv_run_mutex.unlock("test", 4);
    EXPECT_NE(mutex_alerts().find("Must not own: srv_read_registry 258"), std::string::npos);
    unlink("mutex.txt");
}

TEST_F(server_settings, domains_and_aliases_replace_the_server_copy)
{
    declare_tables();
    ctrl_run_mutex.lock("test", 10);
    tbl_domains.clear();
    tbl_domain_alias.clear();
    tbl_domains.set(2, col::domains::name, str("a.example"), save::later);
    tbl_domains.set(5, col::domains::name, str("b.example"), save::later);
    tbl_domain_alias.set(1, col::domain_alias::domain, str("2"), save::later);
    tbl_domain_alias.set(1, col::domain_alias::name, str("a.example"), save::later);
    tbl_domain_alias.set(2, col::domain_alias::domain, str("5"), save::later);
    tbl_domain_alias.set(2, col::domain_alias::name, str("shared.example"), save::later);
    tbl_domain_alias.set(3, col::domain_alias::domain, str("2"), save::later);
    tbl_domain_alias.set(3, col::domain_alias::name, str("shared.example"), save::later);
    tbl_domain_alias.set(4, col::domain_alias::domain, str("2"), save::later);
    tbl_domain_alias.set(4, col::domain_alias::name, str("10.0.0.1"), save::later);

    replicate_domains();
    ctrl_run_mutex.unlock("test", 11);
    std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, cmd_replicate_domains);
    // Groups in row order, the number first, then the aliases.
    std::vector<recorded_message> groups = tlv_elements(posted[0].value);
    ASSERT_EQ(groups.size(), 2u);
    std::vector<recorded_message> first = tlv_elements(groups[0].value);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].tag, 64);
    EXPECT_EQ(to_std(first[0].value), "2");
    EXPECT_EQ(to_std(first[1].value), "a.example");
    EXPECT_EQ(to_std(first[3].value), "10.0.0.1");

    // A stale alias is gone after the next copy; a group without a domain
    // number is ignored; a name in two groups belongs to the later one.
    srv_domain_aliases[str("stale.example")] = 9;
    str value = posted[0].value;
    value.append(tlv_encode(43, tlv_encode(6, str("nobody.example"))));
    value.append(tlv_encode(43, tlv_encode(64, str("0")) + tlv_encode(6, str("zero.example"))));
    value.append(tlv_encode(99, str("skipped")));
    nastel_post(tlv_encode(cmd_replicate_domains, value));
    run_posted_commands();
    std::map<str, int> expected = {
        {str("a.example"), 2}, {str("10.0.0.1"), 2}, {str("shared.example"), 5}};
    EXPECT_EQ(srv_domain_aliases, expected);
    // Two groups naming one alias: the later group wins.
    str later = tlv_encode(43, tlv_encode(64, str("5")) + tlv_encode(6, str("x")));
    later.append(tlv_encode(43, tlv_encode(64, str("2")) + tlv_encode(6, str("x"))));
    nastel_post(tlv_encode(cmd_replicate_domains, later));
    run_posted_commands();
    EXPECT_EQ(srv_domain_aliases.at(str("x")), 2);
    EXPECT_EQ(srv_domain_aliases.size(), 1u);
    ctrl_run_mutex.lock("test", 12);
    tbl_domains.clear();
    tbl_domain_alias.clear();
    ctrl_run_mutex.unlock("test", 13);
}

TEST_F(server_settings, a_reset_hangs_up_every_port_and_keeps_the_settings)
{
    post_setting(str("performance_limit"), str("70"));
    run_posted_commands();
    use_call_port(3, str("one@h"), true);
    use_call_port(8, str("two@h"), false);
    call_port_map.emplace(str("broken@h"), 4000);   // outside the ports: skipped
    const int64_t hangups = hangups_sent;
    reset_srv();
    std::vector<recorded_message> posted = take_posted_commands();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].tag, cmd_reset);
    EXPECT_TRUE(posted[0].value.is_empty());

    reset_srv();
    run_posted_commands();
    EXPECT_EQ(hangups_sent, hangups + 2);
    EXPECT_EQ(to_std(last_hangup_reason), "bye");
    EXPECT_TRUE(call_port_map.empty());
    EXPECT_TRUE(get_call_port(3)->is_free());
    EXPECT_TRUE(get_call_port(8)->is_free());
    srv_run_mutex.lock("test", 1);
    EXPECT_EQ(srv_read_registry(setting::performance_limit), "70");
    srv_run_mutex.unlock("test", 2);
    post_setting(str("performance_limit"), str());
    run_posted_commands();
}

TEST_F(server_settings, an_admin_email_counts_time_outs_and_needs_a_subject_and_a_known_type)
{
    const uint32_t rtp = rtp_timeout_notices;
    const uint32_t call = call_timeout_notices;
    srv_run_mutex.lock("test", 1);
    out_admin_email(0, str("email_rtp_timeout"), str("RTP timeout"), str("body"), str());
    out_admin_email(3, str("email_call_timeout"), str("Call timeout"), str(), str("att"));
    out_admin_email(0, str("email_rtp_timeout"), str(), str("no subject"), str());
    out_admin_email(0, str("no_such_setting"), str("Subject"), str(), str());
    srv_run_mutex.unlock("test", 2);
    handle_events_now();
    EXPECT_EQ(rtp_timeout_notices, rtp + 1);
    EXPECT_EQ(call_timeout_notices, call + 1);
    // The notification itself, as mailed.
    EXPECT_EQ(event_mail_matches(event_mail("RTP timeout", "body")), 1);
}

TEST_F(server_settings, the_admin_email_elements)
{
    srv_run_mutex.lock("test", 1);
    out_admin_email(4, str("email_cpu_limit"), str("CPU Limit"), str(), str());
    srv_run_mutex.unlock("test", 2);
    event_queue.mutex.lock("test", 3);
    str event = event_queue.events.front();
    event_queue.events.clear();
    event_queue.mutex.unlock("test", 4);
    int tag = 0;
    str value;
    ASSERT_TRUE(tlv_decode_next(event, tag, value));
    EXPECT_EQ(tag, evt_admin_email);
    std::vector<recorded_message> e = tlv_elements(value);
    ASSERT_EQ(e.size(), 3u);   // the empty body and attachment are left out
    EXPECT_EQ(e[0].tag, 149);
    EXPECT_EQ(to_std(e[0].value), "email_cpu_limit");
    EXPECT_EQ(e[1].tag, 43);
    EXPECT_EQ(to_std(e[1].value), "4");
    EXPECT_EQ(e[2].tag, 140);
}

TEST_F(server_settings, trunk_status_is_stored_and_mailed_as_the_owner_asks)
{
    declare_tables();
    ctrl_run_mutex.lock("test", 10);
    tbl_trunks.clear();
    tbl_trunks.set(7, col::trunks::name, str("carrier"), save::later);
    tbl_trunks.set(7, col::trunks::domain, str("2"), save::later);
    tbl_trunks.set(7, col::trunks::send_email, str("true"), save::later);
    tbl_trunks.set(8, col::trunks::name, str("metered"), save::later);
    tbl_trunks.set(8, col::trunks::send_email, str("metrics"), save::later);
    ctrl_run_mutex.unlock("test", 11);
    const std::set<str> addresses = {str("udp:198.51.100.2:5060"), str("udp:198.51.100.1:5060")};

    struct step {
        const char* key;
        const char* status;
        const char* minor;
        const char* metrics;
        const char* stored_status;
        const char* stored_minor;
        int mails;            // status-change mails so far
        int metric_mails;     // metrics mails so far
    } const steps[] = {
        {"7", "408 Request Timeout", "Registration failed, retry after 60 seconds", "", "408 Request Timeout",
         "Registration failed, retry after 60 seconds", 1, 0},
        // The same report again stores nothing new and mails nothing.
        {"7", "408 Request Timeout", "Registration failed, retry after 60 seconds", "", "408 Request Timeout",
         "Registration failed, retry after 60 seconds", 1, 0},
        {"7", "200 OK", "3600 s", "", "200 OK", "3600 s", 2, 0},
        // Only the addresses: the status stays, no mail.
        {"7", "", "", "", "200 OK", "", 2, 0},
        // Metrics for a trunk that wants them, but no status change mail.
        {"8", "200 OK", "", "rtt=20", "200 OK", "", 2, 1},
        // A trunk row that is gone changes nothing.
        {"99", "200 OK", "", "rtt=20", "", "", 2, 1},
    };
    for (const step& s : steps) {
        srv_run_mutex.lock("test", 1);
        out_trunk_status(str(s.key), str(s.status), str(s.minor), str(s.metrics), addresses);
        srv_run_mutex.unlock("test", 2);
        handle_events_now();
        const int row = str(s.key).to_int();
        ctrl_run_mutex.lock("test", 3);
        EXPECT_EQ(to_std(tbl_trunks.get(row, col::trunks::status)), s.stored_status) << s.key << s.status;
        EXPECT_EQ(to_std(tbl_trunks.get(row, col::trunks::minor)), s.stored_minor) << s.key << s.status;
        if (tbl_trunks.row_exists(row)) {
            EXPECT_EQ(to_std(tbl_trunks.get(row, col::trunks::staadr)), "udp:198.51.100.1:5060 udp:198.51.100.2:5060");
        }
        ctrl_run_mutex.unlock("test", 4);
        EXPECT_EQ(event_mail_matches(event_mail("Status change on trunk carrier",
                                                "Trunk carrier (7) changed to \"200 OK\" (3600 s). This is a "
                                                "notification email. Do not reply.")) +
                      event_mail_matches(event_mail("Status change on trunk carrier",
                                                    "Trunk carrier (7) changed to \"408 Request Timeout\" "
                                                    "(Registration failed, retry after 60 seconds). This is a "
                                                    "notification email. Do not reply.")),
                  s.mails) << s.key << s.status;
        EXPECT_EQ(event_mail_matches(event_mail("Registration Metrics for trunk metered", "rtt=20")), s.metric_mails);
    }
    ctrl_run_mutex.lock("test", 12);
    tbl_trunks.clear();
    ctrl_run_mutex.unlock("test", 13);
}

TEST_F(server_settings, a_status_change_is_logged_and_mailed_with_its_description)
{
    declare_tables();
    ctrl_run_mutex.lock("test", 10);
    tbl_trunks.clear();
    tbl_trunks.set(7, col::trunks::name, str("carrier"), save::later);
    tbl_trunks.set(7, col::trunks::send_email, str("all"), save::later);
    ctrl_run_mutex.unlock("test", 11);
    srv_run_mutex.lock("test", 1);
    out_trunk_status(str("7"), str("200 OK"), str("3600 s"), str(), {});
    srv_run_mutex.unlock("test", 2);
    handle_events_now();
    EXPECT_TRUE(log_has("Trunk status carrier (7) changed to \"200 OK\" (3600 s)"));
    const str body = wrap_text(str("Trunk carrier (7) changed to \"200 OK\" (3600 s). This is a notification email. Do not reply."), 72);
    EXPECT_EQ(event_mail_matches("\"Status change on trunk carrier\": " + to_std(body)), 1)
        << ::testing::PrintToString(event_mails());
    EXPECT_NE(to_std(body).find("\r\n"), std::string::npos);   // it was long enough to wrap
    ctrl_run_mutex.lock("test", 12);
    tbl_trunks.clear();
    ctrl_run_mutex.unlock("test", 13);
}

namespace {

// The local addresses of this process's UDP sockets as ss lists them.
std::set<std::string> own_udp_sockets()
{
    std::set<std::string> found;
    FILE* p = popen("ss -uanp 2>/dev/null", "r");
    if (!p)
        return found;
    const std::string owner = "pid=" + std::to_string(getpid()) + ",";
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        const std::string text(line);
        if (text.find(owner) == std::string::npos)
            continue;
        std::istringstream fields(text);
        std::string state, recv_q, send_q, local;
        fields >> state >> recv_q >> send_q >> local;
        found.insert(local);
    }
    pclose(p);
    return found;
}

std::string multicast_socket_address(size_t i)
{
    const udp_socket& s = multicast_sockets_v4.at(i);
    const str ip = s.get_local_address().ip;
    return std::to_string(ip.at(0)) + "." + std::to_string(ip.at(1)) + "." + std::to_string(ip.at(2)) + "." +
           std::to_string(ip.at(3)) + ":" + std::to_string(s.get_local_port());
}

}  // namespace

// A changed mcast_addresses at run time closes the multicast sockets of the
// old list and binds those of the new one, as the kernel's socket list shows.
TEST_F(server_settings, a_new_multicast_address_list_reopens_the_sockets)
{
    post_setting(str("finished"), str("true"));
    post_setting(str("mcast_addresses"), str("127.0.0.1"));
    run_posted_commands();
    srv_run_mutex.lock("test", 1);
    ASSERT_EQ(multicast_sockets_v4.size(), 1u);
    const std::string first = multicast_socket_address(0);
    srv_run_mutex.unlock("test", 2);
    EXPECT_EQ(first.rfind("127.0.0.1:", 0), 0u) << first;
    std::set<std::string> listed = own_udp_sockets();
    EXPECT_EQ(listed.count(first), 1u) << first;

    post_setting(str("mcast_addresses"), str("127.0.0.2 127.0.0.3"));
    run_posted_commands();
    srv_run_mutex.lock("test", 3);
    ASSERT_EQ(multicast_sockets_v4.size(), 2u);
    const std::string second = multicast_socket_address(0);
    const std::string third = multicast_socket_address(1);
    srv_run_mutex.unlock("test", 4);
    listed = own_udp_sockets();
    EXPECT_EQ(second.rfind("127.0.0.2:", 0), 0u) << second;
    EXPECT_EQ(third.rfind("127.0.0.3:", 0), 0u) << third;
    EXPECT_EQ(listed.count(second), 1u);
    EXPECT_EQ(listed.count(third), 1u);
    EXPECT_EQ(listed.count(first), 0u);

    post_setting(str("mcast_addresses"), str());
    run_posted_commands();
}

TEST_F(server_settings, the_copy_keeps_the_number_and_the_flag_of_each_value)
{
    struct value_case {
        const char* text;
        int number;
        bool is_true;
    };
    const value_case cases[] = {
        {"80", 80, false}, {"-12", -12, false}, {"7 days", 7, false}, {"true", 0, true},
        {"TRUE", 0, false}, {"truer", 0, false}, {"", 0, false},
    };
    for (const value_case& c : cases) {
        post_setting(str("performance_limit"), str(c.text));
        run_posted_commands();
        srv_run_mutex.lock("test", 1);
        EXPECT_EQ(srv_registry_int(setting::performance_limit), c.number) << c.text;
        EXPECT_EQ(srv_registry_true(setting::performance_limit), c.is_true) << c.text;
        srv_run_mutex.unlock("test", 2);
    }
    // A store without the command keeps them as well.
    const str old = srv_exchange_setting(setting::performance_limit, str("true"));
    srv_run_mutex.lock("test", 3);
    EXPECT_TRUE(srv_registry_true(setting::performance_limit));
    EXPECT_EQ(srv_registry_int(setting::performance_limit), 0);
    srv_run_mutex.unlock("test", 4);
    srv_store_setting(setting::performance_limit, str("42"));
    srv_run_mutex.lock("test", 5);
    EXPECT_EQ(srv_registry_int(setting::performance_limit), 42);
    EXPECT_FALSE(srv_registry_true(setting::performance_limit));
    // Outside the settings: nothing.
    EXPECT_EQ(srv_registry_int(424), 0);
    EXPECT_EQ(srv_registry_int(-1), 0);
    EXPECT_FALSE(srv_registry_true(424));
    srv_run_mutex.unlock("test", 6);
    srv_store_setting(setting::performance_limit, old);
}
