// The resolver against a real DNS server (dnsmasq on a loopback port) and
// its queries against dig's.
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/missing_tool.h"
#include "support/test_ports.h"
#include "net/dns_servers.h"
#include "net/http_client.h"
#include "net/listen_port.h"
#include "net/plain_client.h"
#include "net/poll_set.h"
#include "server/dns_lookup.h"
#include "server/loopback_pair.h"
#include "support/control_standin.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "server/srv_threads.h"
#include "server_fixture.h"
#include "sip/dns_resolver.h"
#include "system/threads.h"

extern char** environ;

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

int answered = 0;
void count_answer(const str&)
{
    answered++;
}

pid_t spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return 0;
    return pid;
}

// Reserved for this test process (support/test_ports.h): a port-0 bind
// closed again could be taken by another process before the peer binds it.
int free_udp_port()
{
    return reserved_test_port();
}

// Waits up to ms for a datagram on the socket.
bool receive_within(udp_socket& socket, int ms, str& datagram)
{
    pollfd waiting{socket.get_fd(), POLLIN, 0};
    if (poll(&waiting, 1, ms) != 1)
        return false;
    ip_address source;
    return socket.receive(datagram, source);
}

class dnsmasq_test : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        if (access("/usr/sbin/dnsmasq", X_OK) != 0)
            SKIP_FOR_MISSING_TOOL() << "dnsmasq is not installed (make setup)";
        std::string pattern = process_scratch_pattern("pbx-dnsmasq");
        folder = mkdtemp(pattern.data());
        port = free_udp_port();
        ASSERT_NE(port, 0);
        std::ofstream(folder + "/dnsmasq.conf")
            << "port=" << port << "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
            << "user=root\nlocal=/test/\nlocal-ttl=300\n"
            << "host-record=a.test,192.0.2.10\nhost-record=v6.test,2001:db8::5\nhost-record=pbx.test,127.0.0.1\n"
            << "cname=alias.test,a.test\n"
            << "srv-host=_sip._udp.test,a.test,5060,10,20\n"
            << "naptr-record=test,10,50,s,SIP+D2U,,_sip._udp.test\n";
        std::ofstream(folder + "/resolv.conf") << "nameserver 127.0.0.1\n";
        pid = spawn({"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=" + folder + "/dnsmasq.conf",
                     "--pid-file=" + folder + "/pid"});
        ASSERT_NE(pid, 0);
        // Ready once it answers; a loaded machine may take its time.
        udp_socket probe;
        ASSERT_TRUE(probe.open(0, loopback, false));
        probe.set_destination(ip_address(loopback, port));
        bool ready = false;
        for (int i = 0; i < 150 && !ready; i++) {
            probe.send(build_dns_query(str("a.test"), 7, dns_a));
            str datagram;
            ready = receive_within(probe, 200, datagram);
        }
        ASSERT_TRUE(ready) << "dnsmasq did not answer";
        saved_port = dns_query_port;
        dns_query_port = port;
        set_resolv_conf_path(str((folder + "/resolv.conf").c_str()));
        set_dns_servers(str());
        reset_resolver();
        srv_run_mutex.lock("dnsmasq_test", 1);
        locked = true;
        ASSERT_TRUE(dns_client_socket4.open(0, loopback, true));
    }
    void TearDown() override
    {
        if (locked)
            srv_run_mutex.unlock("dnsmasq_test", 2);
        if (pid) {
            dns_client_socket4.close();
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            dns_query_port = saved_port;
            set_resolv_conf_path(str());
            reset_resolver();
        }
        server_test::TearDown();
    }
    static void reset_resolver()
    {
        dns_resolver& r = server_dns_resolver;
        r.pending.clear();
        r.pending_by_name.clear();
        r.cache.clear();
        r.servers.clear();
        r.current_server.clear();
    }
    // Requests and runs the SIP client thread's passes until it is answered.
    void resolve(const char* name, int type)
    {
        const int before = answered;
        server_dns_resolver.request_dns(str(name), type, callback_argument(count_answer, str(name)));
        poll_set set;
        sip_client_state state;
        for (int i = 0; i < 60 && answered == before; i++)
            sip_client_pass(state, set, 500);
        ASSERT_EQ(answered, before + 1) << name;
    }
    std::string cached(const char* name, int type, bool all = false)
    {
        str value;
        if (!server_dns_resolver.cache_lookup(str(name), type, value, all))
            return "<none>";
        return to_std(value);
    }
    int ttl(int type, const char* name)
    {
        return server_dns_resolver.cache[dns_cache_key(type, str(name))].expiry.seconds_left();
    }
    std::string folder;
    int port = 0;
    int saved_port = 53;
    pid_t pid = 0;
    bool locked = false;
};

}  // namespace

TEST_F(dnsmasq_test, records_are_cached_with_their_ttls)
{
    resolve("A.Test", dns_a);
    EXPECT_EQ(cached("a.test", dns_a), "192.0.2.10");
    EXPECT_EQ(ttl(dns_a, "a.test"), 300);

    resolve("v6.test", dns_aaaa);
    EXPECT_EQ(cached("v6.test", dns_aaaa), "[2001:db8::5]");

    resolve("alias.test", dns_a);
    EXPECT_EQ(cached("alias.test", dns_cname), "a.test");
    EXPECT_EQ(cached("alias.test", dns_a), "192.0.2.10");
    EXPECT_EQ(to_std(server_dns_resolver.canonical_name(str("alias.test"))), "a.test");

    resolve("_sip._udp.test", dns_srv);
    EXPECT_EQ(cached("_sip._udp.test", dns_srv), "10 20 a.test 5060\r\n");
    EXPECT_GT(ttl(dns_srv, "_sip._udp.test"), 0);

    resolve("test", dns_naptr);
    EXPECT_EQ(cached("test", dns_naptr), "10 50 s SIP+D2U - _sip._udp.test\r\n");

    resolve("missing.test", dns_a);
    EXPECT_EQ(cached("missing.test", dns_a), "");
    const std::string json = to_std(server_dns_resolver.json_stringify());
    EXPECT_NE(json.find("{\"type\":\"A\",\"name\":\"missing.test\",\"value\":\"\""), std::string::npos) << json;
    EXPECT_NE(json.find("{\"type\":\"A\",\"name\":\"a.test\",\"value\":\"192.0.2.10\",\"duration\":"),
              std::string::npos)
        << json;
    EXPECT_TRUE(log_has("DNS: Use DNS server 127.0.0.1"));
}

TEST_F(dnsmasq_test, queries_equal_those_of_dig_apart_from_the_id)
{
    if (access("/usr/bin/dig", X_OK) != 0)
        SKIP_FOR_MISSING_TOOL() << "dig is not installed (make setup)";
    udp_socket fake;
    ASSERT_TRUE(fake.open(0, loopback, false));
    struct {
        const char* name;
        const char* dig_type;
        int type;
    } cases[] = {{"Example.COM", "NAPTR", dns_naptr},
                 {"host.example.com", "A", dns_a},
                 {"_sip._tcp.example.com", "SRV", dns_srv},
                 {"v6.example.com", "AAAA", dns_aaaa}};
    for (const auto& c : cases) {
        const std::string lower = to_std(str(c.name).to_lower());
        const pid_t dig = spawn({"dig", "+noedns", "+noadflag", "+tries=1", "+timeout=30", "-p",
                                 std::to_string(fake.get_local_port()), "@127.0.0.1", lower, c.dig_type});
        ASSERT_NE(dig, 0);
        str query;
        const bool got = receive_within(fake, 60000, query);
        kill(dig, SIGTERM);
        waitpid(dig, nullptr, 0);
        ASSERT_TRUE(got) << c.name;
        const str ours = build_dns_query(str(c.name), (query.at(0) << 8) | query.at(1), c.type);
        EXPECT_EQ(to_std(ours), to_std(query)) << c.name;
    }
}

namespace {

void ignore_answer(const str&, const str&, const str&, int, const str&, const http_headers&)
{
}

// The name look-ups posted so far, run as the SIP timer thread runs them,
// with the SIP client thread's passes until each is answered; the answer
// events, in order. The test thread holds srv_run_mutex.
std::vector<str> serve_lookups()
{
    std::vector<recorded_message> commands = take_posted_commands();
    std::vector<str> answers;
    for (const recorded_message& c : commands) {
        if (c.tag != cmd_dns_lookup)
            continue;
        soap_dns_lookup(c.value);
        poll_set set;
        sip_client_state state;
        std::vector<str> taken;
        for (int i = 0; i < 60 && taken.empty(); i++) {
            event_queue.mutex.lock("serve_lookups", 1);
            taken.swap(event_queue.events);
            event_queue.mutex.unlock("serve_lookups", 2);
            if (taken.empty())
                sip_client_pass(state, set, 500);
        }
        for (const str& message : taken)
            for (const recorded_message& e : tlv_elements(message))
                if (e.tag == evt_dns_answer)
                    answers.push_back(e.value);
    }
    return answers;
}

// The answer through the loopback pair to its client, as the job thread
// and the main loop pass it on.
void deliver(const str& answer)
{
    forward_dns_answer(answer);
    // Wake-ups of the main loop (a client that connects sends one) share
    // the pair; the main loop passes them by.
    str datagram;
    do {
        pollfd waiting{loopback_receive_socket.get_fd(), POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 60000), 1);
        ip_address source;
        ASSERT_TRUE(loopback_receive_socket.receive(datagram, source));
    } while (datagram == "X");
    handle_dns_response(datagram);
}

bool accept_pending(const listen_port& listener)
{
    pollfd waiting{listener.get_fd(), POLLIN, 0};
    return poll(&waiting, 1, 60000) == 1;
}

}  // namespace

TEST_F(dnsmasq_test, web_and_plain_clients_resolve_through_the_server_half)
{
    if (!loopback_receive_socket.is_open()) {
        ASSERT_TRUE(open_udp_socket_pair());
    }
    ctrl_run_mutex.lock("dnsmasq_test", 3);
    registry_assign_defaults();
    ctrl_write_registry(setting::max_web_requests, str("500"), false);
    listen_port server;
    ASSERT_TRUE(server.open(0, loopback));
    const str host = format("pbx.test:%d", format_arg_int(server.get_port()));

    // The HTTP client asks for "wc <host key>" and connects to the answer.
    http_get(0, str("probe"), str("http"), host, str("/"), ignore_answer);
    EXPECT_EQ(to_std(dns_last_lookup_id).rfind("wc ", 0), 0u);
    std::vector<str> answers = serve_lookups();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(to_std(tlv_element(answers[0], 4)), "pbx.test");
    EXPECT_EQ(to_std(tlv_element(answers[0], 119)), "127.0.0.1");
    EXPECT_EQ(to_std(tlv_element(answers[0], 149)), "a");
    EXPECT_EQ(to_std(tlv_element(answers[0], 11)), to_std(dns_last_lookup_id));
    deliver(answers[0]);
    EXPECT_TRUE(accept_pending(server));
    bool connecting = false;
    for (auto& [key, h] : webclient_hosts)
        connecting |= h.state == webclient_connecting;
    EXPECT_TRUE(connecting);

    // The plain client asks for "pc <key>"; the name is cached by now, so
    // the answer comes within the command, before any query.
    listen_port other;
    ASSERT_TRUE(other.open(0, loopback));
    plain_client_send(0, str("pbx.test"), other.get_port(), str("hello"));
    EXPECT_EQ(to_std(dns_last_lookup_id).rfind("pc ", 0), 0u);
    answers = serve_lookups();
    ASSERT_EQ(answers.size(), 1u);
    deliver(answers[0]);
    EXPECT_TRUE(accept_pending(other));

    // An unknown name ends with an empty result; a key of a client that has
    // gone is dropped.
    post_dns_lookup(str("missing.test"), str("wc http:gone:1"), str("a"));
    answers = serve_lookups();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(to_std(tlv_element(answers[0], 119)), "");
    deliver(answers[0]);

    webclient_hosts.clear();
    plain_clients.clear();
    ctrl_run_mutex.unlock("dnsmasq_test", 4);
}

TEST_F(dnsmasq_test, aaaa_lookups_ask_for_aaaa_only)
{
    post_dns_lookup(str("v6.test"), str("pc k"), str("aaaa"));
    std::vector<str> answers = serve_lookups();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(to_std(tlv_element(answers[0], 119)), "[2001:db8::5]");
    EXPECT_EQ(to_std(tlv_element(answers[0], 149)), "aaaa");
    EXPECT_EQ(cached("v6.test", dns_a), "<none>");
}
