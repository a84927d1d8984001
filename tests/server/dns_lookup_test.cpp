// Name look-ups of the control half without a DNS server: answers from the
// cache, the command's defaults, and the loopback pair's hand-over.
#include <poll.h>

#include "server/dns_lookup.h"
#include "server/loopback_pair.h"
#include "server_fixture.h"
#include "sip/dns_resolver.h"
#include "support/control_standin.h"
#include "system/threads.h"

namespace {

const str loopback4("\x7f\x00\x00\x01", 4);

std::vector<str> posted_answers()
{
    std::vector<str> taken;
    event_queue.mutex.lock("posted_answers", 1);
    taken.swap(event_queue.events);
    event_queue.mutex.unlock("posted_answers", 2);
    std::vector<str> out;
    for (const str& message : taken)
        for (const recorded_message& e : tlv_elements(message))
            if (e.tag == evt_dns_answer)
                out.push_back(e.value);
    return out;
}

class dns_lookup : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        server_dns_resolver.cache.clear();
        server_dns_resolver.add_cache(str("cached.test"), str("192.0.2.44"), 300, dns_a, false);
        server_dns_resolver.add_cache(str("_sip._udp.cached.test"), str("10 20 a.test 5060\r\n"), 300, dns_srv, false);
        posted_answers();
        if (!loopback_receive_socket.is_open()) {
            ASSERT_TRUE(open_udp_socket_pair());
        }
    }
    void TearDown() override
    {
        server_dns_resolver.cache.clear();
        server_test::TearDown();
    }
};

}  // namespace

TEST_F(dns_lookup, cached_names_are_answered_within_the_command)
{
    struct {
        const char* name;
        const char* type;   // nullptr: the command carries no type
        const char* result;
        const char* answered_type;
    } cases[] = {
        {"cached.test", "a", "192.0.2.44", "a"},
        {"cached.test", nullptr, "192.0.2.44", "a"},
        {"cached.test", "xyz", "192.0.2.44", "xyz"},
        {"_sip._udp.cached.test", "srv", "10 20 a.test 5060\r\n", "srv"},
    };
    for (const auto& c : cases) {
        post_dns_lookup(str(c.name), str("wc key 1"), c.type ? str(c.type) : str());
        const std::vector<recorded_message> commands = take_posted_commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].tag, cmd_dns_lookup);
        EXPECT_EQ(tlv_elements(commands[0].value).size(), c.type ? 3u : 2u);
        srv_run_mutex.lock("dns_lookup_test", 1);
        soap_dns_lookup(commands[0].value);
        srv_run_mutex.unlock("dns_lookup_test", 2);
        const std::vector<str> answers = posted_answers();
        ASSERT_EQ(answers.size(), 1u) << c.name;
        const std::vector<recorded_message> e = tlv_elements(answers[0]);
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(e[0].tag, 4);
        EXPECT_EQ(to_std(e[0].value), c.name);
        EXPECT_EQ(e[1].tag, 119);
        EXPECT_EQ(to_std(e[1].value), c.result);
        EXPECT_EQ(e[2].tag, 149);
        EXPECT_EQ(to_std(e[2].value), c.answered_type);
        EXPECT_EQ(e[3].tag, 11);
        EXPECT_EQ(to_std(e[3].value), "wc key 1");
    }
    // Nothing was asked of a server.
    EXPECT_TRUE(server_dns_resolver.pending.empty());
}

TEST_F(dns_lookup, the_pair_carries_only_its_own_datagrams)
{
    // Another local socket cannot reach the receiving end.
    udp_socket stranger;
    ASSERT_TRUE(stranger.open(0, loopback4, true));
    stranger.set_destination(loopback_receive_socket.get_local_address());
    stranger.send(str("forged answer"));
    wake_main_loop();
    pollfd waiting{loopback_receive_socket.get_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 60000), 1);
    str datagram;
    ip_address source;
    ASSERT_TRUE(loopback_receive_socket.receive(datagram, source));
    EXPECT_EQ(to_std(datagram), "X");
    EXPECT_EQ(source, loopback_send_socket.get_local_address());
    // The wake-up and a malformed answer change nothing.
    ctrl_run_mutex.lock("dns_lookup_test", 3);
    handle_dns_response(datagram);
    handle_dns_response(str("\x0b\x00\x00\x09wc nobody", 13));
    ctrl_run_mutex.unlock("dns_lookup_test", 4);
    EXPECT_FALSE(poll(&waiting, 1, 200) == 1 && loopback_receive_socket.receive(datagram, source));
}
