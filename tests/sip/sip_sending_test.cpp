// The control side's log of sent SIP packets: categories, watch list and
// hidden secrets.
#include <poll.h>

#include <atomic>
#include <thread>

#include "core/run_mutexes.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "net/interfaces.h"
#include "net/listen_port.h"
#include "net/udp_socket.h"
#include "server/server_fixture.h"
#include "sip/sip_sending.h"
#include "support/control_standin.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/websocket_frame.h"

namespace {

const ip_address peer(str("\xc0\x00\x02\x09", 4), 5070);
const ip_address self(str("\xc0\x00\x02\x01", 4), 5060);

class sip_sending : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        for (int s : {setting::log_sip_register, setting::log_sip_subnot, setting::log_sip_dialog,
                      setting::log_sip_other})
            registry_store(s, str("false"));
        registry_store(setting::log_sip_watchlist, str());
    }
};

const char* packet = "REGISTER sip:a SIP/2.0\r\nAuthorization: Digest username=\"a\", response=\"0123456789abcdef\"\r\n"
                     "CSeq: 1 REGISTER\r\n\r\n";

}  // namespace

TEST_F(sip_sending, categories_and_watch_list_choose_what_is_logged)
{
    struct {
        int setting;
        const char* method;
        int port;
        bool logged;
    } cases[] = {
        {setting::log_sip_register, "REGISTER", 1024, true},
        {setting::log_sip_subnot, "NOTIFY", 1024, true},
        {setting::log_sip_subnot, "NOTIFY", 3, false},
        {setting::log_sip_dialog, "NOTIFY", 3, true},
        {setting::log_sip_other, "OPTIONS", 1024, true},
        {setting::log_sip_other, "REGISTER", 1024, false},
    };
    for (const auto& c : cases) {
        registry_store(c.setting, str("true"));
        reset_log();
        log_sip_packet(0, c.port, str("X sip:a SIP/2.0\r\n\r\n"), str(c.method), "Tx", self, peer);
        EXPECT_EQ(log_has("SIP Tx 192.0.2.9:5070:"), c.logged) << c.method << " " << c.port;
        registry_store(c.setting, str("false"));
    }
    reset_log();
    log_sip_packet(0, 1024, str("OPTIONS sip:a SIP/2.0\r\n\r\n"), str("OPTIONS"), "Tx", self, peer);
    EXPECT_FALSE(log_has("SIP Tx 192.0.2.9:5070:"));
    registry_store(setting::log_sip_watchlist, str("10.0.0.1 192.0.2.9"));
    log_sip_packet(0, 1024, str("OPTIONS sip:a SIP/2.0\r\n\r\n"), str("OPTIONS"), "Tx", self, peer);
    EXPECT_TRUE(log_has("SIP Tx 192.0.2.9:5070:"));
    reset_log();
    log_sip_packet(0, 1024, str(" \r\n"), str("OPTIONS"), "Tx", self, peer);
    EXPECT_TRUE(captured_log().empty());
}

TEST_F(sip_sending, authorization_values_are_hidden)
{
    registry_store(setting::log_sip_register, str("true"));
    log_sip_packet(0, 1024, str(packet), str("REGISTER"), "Tx", self, peer);
    const std::vector<std::string> extras = log_extras("SIP Tx 192.0.2.9:5070:");
    ASSERT_EQ(extras.size(), 1u);
    EXPECT_EQ(extras[0].find("0123456789abcdef"), std::string::npos) << extras[0];
    EXPECT_NE(extras[0].find("CSeq: 1 REGISTER"), std::string::npos);
}

TEST_F(sip_sending, packets_of_a_call_port_are_captured_whatever_the_log_says)
{
    take_posted_commands();
    log_sip_packet(0, 1024, str(packet), str("REGISTER"), "Tx", self, peer);
    EXPECT_TRUE(take_posted_commands().empty());   // no call port, no capture

    struct {
        bool secure;
        bool key_shown;
    } cases[] = {{false, true}, {true, false}};
    // The server's run is free: the packet joins its port's capture at once.
    use_call_port(5, str("capture-5@example.com"), true);
    const call_port& port = *get_call_port(5);
    for (const auto& c : cases) {
        reset_log();
        const size_t before = port.sip_backlog.size();
        log_sip_packet(0, 5, str(packet), str("REGISTER"), "Tx", self, peer, c.secure);
        EXPECT_FALSE(log_has("SIP Tx 192.0.2.9:5070:"));
        EXPECT_TRUE(take_posted_commands().empty());
        ASSERT_EQ(port.sip_backlog.size(), before + 1) << c.secure;
        const sip_backlog_entry kept = port.sip_backlog[before];
        EXPECT_EQ(to_std(kept.text).find("0123456789abcdef") != std::string::npos, c.key_shown) << c.secure;
        EXPECT_NE(to_std(kept.text).find("CSeq: 1 REGISTER"), std::string::npos);
        EXPECT_EQ(kept.source.port, 5060);
        EXPECT_EQ(kept.destination.port, 5070);
    }

    // Another thread runs the server half: the packet is carried to it as a
    // command, and the sender does not wait.
    for (const auto& c : cases) {
        std::atomic<int> stage{0};
        std::thread server([&stage] {
            srv_run_mutex.lock("capture_test", 1);
            stage.store(1);
            while (stage.load() != 2)
                std::this_thread::yield();
            srv_run_mutex.unlock("capture_test", 2);
        });
        while (stage.load() != 1)
            std::this_thread::yield();
        log_sip_packet(0, 5, str(packet), str("REGISTER"), "Tx", self, peer, c.secure);
        stage.store(2);
        server.join();
        const std::vector<recorded_message> commands = take_posted_commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].tag, cmd_add_pcap_sip);
        const std::vector<recorded_message> e = tlv_elements(commands[0].value);
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(e[0].tag, 64);
        EXPECT_EQ(to_std(e[0].value), "5");
        EXPECT_EQ(e[1].tag, 73);
        EXPECT_EQ(to_std(e[1].value).find("0123456789abcdef") != std::string::npos, c.key_shown) << c.secure;
        EXPECT_NE(to_std(e[1].value).find("CSeq: 1 REGISTER"), std::string::npos);
        EXPECT_EQ(to_std(tlv_element(e[2].value, 101)), "5060");
        EXPECT_EQ(to_std(tlv_element(e[3].value, 101)), "5070");
    }
}

TEST(websocket_frame, lengths_take_their_shortest_form)
{
    // RFC 6455 section 5.7: a single-frame unmasked text message "Hello".
    EXPECT_EQ(to_std(websocket_frame(1, str("Hello"))), std::string("\x81\x05Hello", 7));
    struct {
        int length;
        std::string head;
    } cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, std::string("\x81\x7d", 2)},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, std::string("\x81\x7e\xff\xff", 4)},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        const std::string frame = to_std(websocket_frame(1, str('a', c.length)));
        ASSERT_EQ(frame.size(), c.head.size() + size_t(c.length)) << c.length;
        EXPECT_EQ(frame.substr(0, c.head.size()), c.head) << c.length;
    }
}

TEST_F(sip_sending, websocket_text_reaches_the_accounts_browsers_and_spares_their_tokens)
{
    if (tbl_apptokens.column_index(col::apptokens::token) < 0)
        init_tables();
    tbl_apptokens.clear();
    tbl_apptokens.set(1, col::apptokens::token, str("tok-a"), save::later);
    tbl_apptokens.set(2, col::apptokens::token, str("tok-b"), save::later);
    const str loopback("\x7f\x00\x00\x01", 4);
    listen_port listener;
    ASSERT_TRUE(listener.open(0, loopback));
    struct browser {
        uint32_t id;
        int account;
        const char* token;
        bool gets_text;
    } browsers[] = {{11, 7, "tok-a", true}, {12, 8, "tok-b", false}, {13, 7, "", true}};
    std::vector<tcp_socket> far_ends(3);
    ctrl_run_mutex.lock("sip_sending_test", 1);
    for (size_t i = 0; i < 3; i++) {
        far_ends[i].connect(ip_address(loopback, listener.get_port()), false);
        pollfd waiting{listener.get_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 60000), 1);
        tcp_connection& c = connection_map[browsers[i].id];
        c.id = browsers[i].id;
        c.kind = connection_websocket;
        c.account_id = browsers[i].account;
        c.app_token = str(browsers[i].token);
        c.accept_from(listener);
    }
    resultset tokens;
    tokens.insert(1);
    tokens.insert(2);
    EXPECT_TRUE(websocket_send_to_account(7, str("{\"action\":\"ring\"}"), tokens));
    EXPECT_FALSE(tokens.contains(1));   // its app got the text directly
    EXPECT_TRUE(tokens.contains(2));
    for (size_t i = 0; i < 3; i++) {
        pollfd waiting{far_ends[i].get_fd(), POLLIN, 0};
        const bool got = poll(&waiting, 1, browsers[i].gets_text ? 60000 : 200) == 1;
        EXPECT_EQ(got, browsers[i].gets_text) << i;
        if (got) {
            EXPECT_EQ(to_std(far_ends[i].receive()), std::string("\x81\x11{\"action\":\"ring\"}", 19));
        }
    }
    EXPECT_FALSE(websocket_send_to_account(9, str("x"), tokens));
    remove_all_connections();
    ctrl_run_mutex.unlock("sip_sending_test", 2);
    tbl_apptokens.clear();
}

TEST_F(sip_sending, the_announced_local_address_follows_the_routing_list_from_one_packet_to_the_next)
{
    udp_socket wildcard;
    ASSERT_TRUE(wildcard.open(0, str(), false));
    udp_socket bound;
    ASSERT_TRUE(bound.open(0, parse_ip(str("127.0.0.1")), false));
    const ip_address far(parse_ip(str("10.2.3.4")), 5060);
    const ip_address near(parse_ip(str("127.0.0.1")), 5060);
    struct {
        const char* routing_list;
        const char* wildcard_far;   // both sockets toward far
        const char* bound_far;
    } steps[] = {
        {"10.0.0.0/255.0.0.0/10.1.1.1", "10.1.1.1", "10.1.1.1"},
        {"10.0.0.0/255.0.0.0/10.7.7.7", "10.7.7.7", "10.7.7.7"},
        {"", nullptr, "127.0.0.1"},
    };
    for (const auto& step : steps) {
        update_ip_routing_list(str(step.routing_list));
        // Each asked twice: the second answer is the one kept from the first.
        for (int round = 0; round < 2; round++) {
            if (step.wildcard_far) {
                EXPECT_EQ(sip_udp_local_address(wildcard, far).ip, parse_ip(str(step.wildcard_far)))
                    << step.routing_list;
            }
            EXPECT_EQ(sip_udp_local_address(bound, far).ip, parse_ip(str(step.bound_far))) << step.routing_list;
            EXPECT_EQ(sip_udp_local_address(wildcard, near).ip, parse_ip(str("127.0.0.1"))) << step.routing_list;
            EXPECT_EQ(sip_udp_local_address(bound, near).port, bound.get_local_port());
        }
    }
    update_ip_routing_list(str());
    reset_ip_adr_cache();
}
