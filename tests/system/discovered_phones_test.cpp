#include "system/discovered_phones.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/codec.h"
#include "db/schema.h"
#include "db/table.h"
#include "net/udp_socket.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "server/srv_requests.h"
#include "core/braced_variables.h"
#include "net/connection/tcp_connection.h"

namespace {


struct dhcp_option {
    int code;
    std::string value;
};

// A BOOTP/DHCP datagram from a client with the given hardware address.
std::string dhcp_packet(int op, const std::string& mac, const std::string& ciaddr,
                        const std::vector<dhcp_option>& options)
{
    std::string p(240, '\0');
    p[0] = static_cast<char>(op);
    p[1] = 1;
    p[2] = static_cast<char>(mac.size());
    p.replace(12, 4, ciaddr);
    p.replace(28, mac.size(), mac);
    p[236] = 99;
    p[237] = static_cast<char>(130);
    p[238] = 83;
    p[239] = 99;
    for (const auto& o : options) {
        p += static_cast<char>(o.code);
        if (o.code == 0)
            continue;
        p += static_cast<char>(o.value.size());
        p += o.value;
    }
    p += static_cast<char>(255);
    return p;
}

const std::string mac1("\x00\x04\x13\x2a\x3b\x4c", 6);
const std::string zero4("\0\0\0\0", 4);

std::vector<dhcp_option> request_options(int type)
{
    return {{53, std::string(1, static_cast<char>(type))},
            {0, ""},
            {50, std::string("\xc0\xa8\x01\x14", 4)},
            {12, std::string("deskphone\0", 10)},
            {60, "vendor-phone"}};
}

void handle(const std::string& packet)
{
    dhcp_handle_packet(str(packet.data(), static_cast<int>(packet.size())));
}

class discovered_phones : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock("discovered_phones", 1);
        clear();
    }
    void TearDown() override
    {
        clear();
        ctrl_write_registry(setting::list_new_macs, "true", false);
        remove_all_connections();
        ctrl_run_mutex.unlock("discovered_phones", 2);
    }
    static void clear()
    {
        while (!mac_leases.empty())
            mac_leases.erase(mac_leases.begin());
    }
};

} // namespace

// The request travels to the monitor socket over loopback as it would from a
// phone.
TEST_F(discovered_phones, a_request_through_the_monitor_socket_records_the_phone)
{
    udp_socket monitor;
    ASSERT_TRUE(monitor.open(0, str("\x7f\0\0\x01", 4), false));
    udp_socket phone;
    ASSERT_TRUE(phone.open(0, str("\x7f\0\0\x01", 4), false));
    phone.set_destination(ip_address(str("\x7f\0\0\x01", 4), monitor.get_local_port()));

    std::string discover = dhcp_packet(1, mac1, zero4, request_options(1));
    std::string request = dhcp_packet(1, mac1, zero4, request_options(3));
    for (const std::string* packet : {&discover, &request}) {
        ASSERT_TRUE(phone.send(str(packet->data(), static_cast<int>(packet->size()))));
        pollfd p = {monitor.get_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        str data;
        ip_address source;
        ASSERT_TRUE(monitor.receive(data, source));
        dhcp_handle_packet(data);
        if (packet == &discover) {
            EXPECT_TRUE(mac_leases.empty());
        }
    }
    ASSERT_EQ(mac_leases.size(), 1u);
    const mac_lease& lease = mac_leases.begin()->second;
    EXPECT_EQ(lease.mac, str(mac1.data(), 6));
    EXPECT_EQ(lease.ip, str("\xc0\xa8\x01\x14", 4));
    EXPECT_EQ(lease.hostname, "deskphone");
    EXPECT_EQ(lease.vci, "vendor-phone");
    EXPECT_FALSE(lease.expiry.is_armed());
    EXPECT_TRUE(is_mac_leased(str(mac1.data(), 6)));
    EXPECT_EQ(mac_to_colon_text(lease.mac), "00:04:13:2A:3B:4C");
}

TEST_F(discovered_phones, datagrams_that_change_nothing)
{
    std::vector<std::string> packets = {
        dhcp_packet(1, mac1, zero4, request_options(1)),             // discover
        dhcp_packet(2, mac1, zero4, request_options(3)),             // a server's reply
        dhcp_packet(1, mac1, zero4, {{53, "\x03"}, {12, "x"}}),      // no address at all
        dhcp_packet(1, mac1, zero4, request_options(3)).substr(0, 239),
    };
    std::string bad_cookie = dhcp_packet(1, mac1, zero4, request_options(3));
    bad_cookie[239] = 0;
    packets.push_back(bad_cookie);
    // An option running past the end is cut there.
    packets.push_back(dhcp_packet(1, mac1, zero4, {}) + std::string("\x35\x09\x03", 3));
    for (const auto& p : packets)
        handle(p);
    EXPECT_TRUE(mac_leases.empty());
}

TEST_F(discovered_phones, ciaddr_and_vendor_identifying_option)
{
    std::string option125("\x00\x00\x0d\xe9\x09\x03\x07model-x\x00", 14);
    option125[4] = 9; // data length: sub-option 3 with 7 bytes
    handle(dhcp_packet(1, mac1, std::string("\x0a\x00\x00\x07", 4),
                       {{53, "\x08"}, {125, option125.substr(0, 14)}, {51, std::string("\0\0\x0e\x10", 4)}}));
    ASSERT_EQ(mac_leases.size(), 1u);
    const mac_lease& lease = mac_leases.begin()->second;
    EXPECT_EQ(lease.ip, str("\x0a\x00\x00\x07", 4));
    EXPECT_EQ(lease.vci, "model-x");
    EXPECT_TRUE(lease.expiry.is_armed());
    EXPECT_NEAR(lease.expiry.seconds_left(), 3600, 2);
}

TEST_F(discovered_phones, known_phones_only_refresh_and_expire_with_a_notice)
{
    // One browser watching over a WebSocket connection.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &length);
    tcp_connection& browser = connection_map[77];
    browser.id = 77;
    browser.kind = connection_websocket;
    browser.socket.connect(ip_address(str("\x7f\0\0\x01", 4), ntohs(sa.sin_port)), false);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    tcp_connection& page = connection_map[78];
    page.id = 78;
    page.kind = connection_http;

    handle(dhcp_packet(1, mac1, zero4, request_options(3)));
    ASSERT_EQ(mac_leases.size(), 1u);
    mac_leases.begin()->second.hostname = str("kept");
    std::vector<dhcp_option> refresh = request_options(5);
    refresh.push_back({51, std::string("\0\0\x0e\x10", 4)});
    refresh[3].value = "other";
    handle(dhcp_packet(1, mac1, zero4, refresh));
    ASSERT_EQ(mac_leases.size(), 1u);
    EXPECT_EQ(mac_leases.begin()->second.hostname, "kept");
    EXPECT_NEAR(mac_leases.begin()->second.expiry.seconds_left(), 3600, 2);

    expire_mac_lease(str(mac1.data(), 6));
    EXPECT_TRUE(mac_leases.empty());

    const std::string frame = std::string("\x81\x0f", 2) + "{\"prov\":\"true\"}";
    std::string received;
    while (received.size() < 2 * frame.size()) {
        pollfd p = {peer, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        char buffer[256];
        ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(received, frame + frame);
    close(peer);
    close(listener);
}

TEST_F(discovered_phones, listing_off_and_a_full_table)
{
    ctrl_write_registry(setting::list_new_macs, "false", false);
    handle(dhcp_packet(1, mac1, zero4, request_options(3)));
    EXPECT_TRUE(mac_leases.empty());
    ctrl_write_registry(setting::list_new_macs, "true", false);

    for (int i = 0; i < 257; i++) {
        std::string mac = mac1;
        mac[4] = static_cast<char>(i >> 8);
        mac[5] = static_cast<char>(i & 0xff);
        handle(dhcp_packet(1, mac, zero4, request_options(3)));
    }
    EXPECT_EQ(mac_leases.size(), 256u);

    // A known phone is still refreshed while listing is off.
    ctrl_write_registry(setting::list_new_macs, "false", false);
    std::vector<dhcp_option> refresh = request_options(3);
    refresh.push_back({51, std::string("\0\0\0\x3c", 4)});
    handle(dhcp_packet(1, mac1.substr(0, 4) + std::string("\0\0", 2), zero4, refresh));
    EXPECT_NEAR(mac_leases.begin()->second.expiry.seconds_left(), 60, 2);
}

TEST_F(discovered_phones, assigned_phones_take_vendor_and_model_from_the_macs_table)
{
    // The schema declares the table's columns; no row file is written here.
    char pattern[] = "/tmp/pbx_discovered_phonesXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char old_dir[4096];
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    init_tables();
    ASSERT_EQ(chdir(old_dir), 0);
    std::filesystem::remove_all(pattern);

    int row = tbl_macs.new_row(false);
    ASSERT_GT(row, 0);
    tbl_macs.set(row, "adr", "0004132A3B4C", save::later);
    tbl_macs.set(row, "vendor", "Acme", save::later);
    tbl_macs.set(row, "model", "P1", save::later);
    tbl_macs.set(row, "version", "1.2", save::later);
    handle(dhcp_packet(1, mac1, zero4, request_options(3)));
    tbl_macs.delete_row(row);
    str vendor, model, version;
    ASSERT_TRUE(get_mac_lease_model("0004132A3B4C", vendor, model, version));
    EXPECT_EQ(vendor, "Acme");
    EXPECT_EQ(model, "P1");
    EXPECT_EQ(version, "1.2");
    EXPECT_FALSE(get_mac_lease_model("0004132A3B4D", vendor, model, version));
}

TEST_F(discovered_phones, sip_subscriptions_list_the_phone_and_get_the_provisioning_url)
{
    lease_from_sip_subscription("127.0.0.1", "0004132A3B4C", "Acme", "P1", "1.0");
    ASSERT_EQ(mac_leases.size(), 1u);
    mac_lease& lease = mac_leases.begin()->second;
    EXPECT_EQ(lease.vendor, "Acme");
    EXPECT_EQ(lease.ip, str("\x7f\0\0\x01", 4));
    EXPECT_TRUE(lease.identified);
    EXPECT_NEAR(lease.expiry.seconds_left(), 604800, 2);
    const int64_t before = end_subscription_requests;

    // What the script gave on the first subscription is used at every one.
    lease.url = "{http}/prov/{mac}.cfg?via={ip}&{unknown}";
    lease_from_sip_subscription("127.0.0.1", "0004132A3B4C", "Acme", "P1", "1.0");
    EXPECT_EQ(end_subscription_requests, before + 1);
    EXPECT_EQ(end_subscription_last_url, "127.0.0.1/prov/0004132A3B4C.cfg?via=127.0.0.1&{unknown}");
}

TEST_F(discovered_phones, a_tftp_request_without_a_script_answer_adds_nothing)
{
    str mac, response("kept"), encoding;
    lease_from_tftp_request("cfg0004132A3B4C.xml", "octet", ip_address(str("\x0a\0\0\x05", 4), 69), mac, response,
                            encoding);
    EXPECT_TRUE(mac_leases.empty());
    lease_from_http_request("0004132A3B4C", "Acme-P1/1.0", ip_address(str("\x0a\0\0\x05", 4), 5000));
    EXPECT_TRUE(mac_leases.empty());
}

TEST(braced_variables, expansion)
{
    std::map<str, str> variables = {{str("ip"), str("10.0.0.1")}, {str("mac"), str("00AA")}};
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"http://{ip}/{mac}.xml", "http://10.0.0.1/00AA.xml"},
        {"{other}{ip}", "{other}10.0.0.1"},
        {"open { brace {ip}", "open { brace 10.0.0.1"},
        {"{ip", "{ip"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_braced_variables(c.text, variables), c.expected) << c.text;
}
