// Routing against a real DNS server: dnsmasq on a loopback port serving
// NAPTR, SRV and A records, reached through the resolver's test override.
// The packet's way out is the send event the control half would take.
#include <fstream>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/call_port.h"
#include "net/dns_servers.h"
#include "net/poll_set.h"
#include "net/udp_socket.h"
#include "server/srv_threads.h"
#include "sip/dns_resolver.h"
#include "sip/pending_packet.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "support/log_capture.h"
#include "support/missing_tool.h"
#include "support/scratch_folder.h"
#include "transaction_fixture.h"
#include "support/test_ports.h"

extern char** environ;

namespace {

const str loopback("\x7f\x00\x00\x01", 4);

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

class routing_dnsmasq_test : public transaction_test {
protected:
    void SetUp() override
    {
        transaction_test::SetUp();
        if (access("/usr/sbin/dnsmasq", X_OK) != 0)
            SKIP_FOR_MISSING_TOOL() << "dnsmasq is not installed (make setup)";
        std::string pattern = process_scratch_pattern("pbx-routing-dnsmasq");
        folder = mkdtemp(pattern.data());
        // dnsmasq listens on UDP and TCP: a reserved port is free for both
        // and no other test process hands it out.
        port = reserved_test_port();
        std::ofstream(folder + "/dnsmasq.conf")
            << "port=" << port << "\nlisten-address=127.0.0.1\nbind-interfaces\nno-resolv\nno-hosts\n"
            << "user=root\nlocal=/test/\nlocal=/e164.arpa/\nlocal-ttl=300\n"
            << "host-record=target.svc.test,192.0.2.10\n"
            << "srv-host=_sip._udp.svc.test,target.svc.test,5090,10,20\n"
            << "naptr-record=svc.test,10,50,s,SIP+D2U,,_sip._udp.svc.test\n"
            << "host-record=plain.test,192.0.2.11\n"
            << "naptr-record=4.3.2.1.e164.arpa,100,10,u,E2U+sip,!^.*$!sip:info@plain.test!\n";
        std::ofstream(folder + "/resolv.conf") << "nameserver 127.0.0.1\n";
        pid = spawn({"/usr/sbin/dnsmasq", "--keep-in-foreground", "--conf-file=" + folder + "/dnsmasq.conf",
                     "--pid-file=" + folder + "/pid"});
        ASSERT_NE(pid, 0);
        udp_socket probe;
        ASSERT_TRUE(probe.open(0, loopback, false));
        probe.set_destination(ip_address(loopback, port));
        bool ready = false;
        for (int i = 0; i < 150 && !ready; i++) {
            probe.send(build_dns_query(str("plain.test"), 7, dns_a));
            pollfd waiting{probe.get_fd(), POLLIN, 0};
            ready = poll(&waiting, 1, 200) == 1;
        }
        ASSERT_TRUE(ready) << "dnsmasq did not answer";
        dns_query_port = port;
        set_resolv_conf_path(str((folder + "/resolv.conf").c_str()));
        set_dns_servers(str());
        reset_resolver();
        ASSERT_TRUE(dns_client_socket4.open(0, loopback, true));
        take_port(6, "call-1@pbx");
    }
    void TearDown() override
    {
        if (pid) {
            dns_client_socket4.close();
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        transaction_test::TearDown();
    }
    // Runs the SIP client thread's passes (answers in, routing on) until the
    // condition holds; a loaded machine gets a generous limit.
    template <class F>
    bool run_until(F done)
    {
        poll_set set;
        sip_client_state state;
        for (int i = 0; i < 240 && !done(); i++)
            sip_client_pass(state, set, 250);
        return done();
    }
    static std::vector<std::string> resolved()
    {
        std::vector<std::string> out;
        const std::regex resolve("Resolve [0-9]+: (.*)");
        std::smatch m;
        for (const std::string& t : captured_log())
            if (std::regex_match(t, m, resolve))
                out.push_back(m[1]);
        return out;
    }
    // The record types in the order the answers came into the cache.
    static std::vector<std::string> cached_types()
    {
        std::vector<std::string> out;
        const std::regex add("DNS: Add ([A-Z]+) .*");
        std::smatch m;
        for (const std::string& t : captured_log())
            if (std::regex_match(t, m, add))
                out.push_back(m[1]);
        return out;
    }
    std::string folder;
    int port = 0;
    pid_t pid = 0;
    std::vector<posted_packet> sent;
};

}  // namespace

TEST_F(routing_dnsmasq_test, naptr_srv_and_a_lead_to_the_srv_targets_port)
{
    send_packet(outgoing_request("INVITE", "sip:bob@svc.test"));
    ASSERT_TRUE(run_until([&] {
        for (const posted_packet& p : take_posted())
            sent.push_back(p);
        return !sent.empty();
    }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, ipv4("192.0.2.10", 5090));
    EXPECT_EQ(to_std(sent[0].transport), "udp");
    EXPECT_EQ(cached_types(), (std::vector<std::string>{"NAPTR", "SRV", "A"}));
    EXPECT_EQ(resolved(), (std::vector<std::string>{"url sip:bob@svc.test", "naptr svc.test", "naptr svc.test",
                                                    "srv udp _sip._udp.svc.test", "srv udp _sip._udp.svc.test",
                                                    "a udp target.svc.test 5090", "a udp target.svc.test 5090",
                                                    "udp 192.0.2.10 5090"}));
}

TEST_F(routing_dnsmasq_test, without_naptr_the_srv_and_address_fallback_is_worked_in_order)
{
    send_packet(outgoing_request("OPTIONS", "sip:bob@plain.test"));
    ASSERT_TRUE(run_until([&] {
        for (const posted_packet& p : take_posted())
            sent.push_back(p);
        return !sent.empty();
    }));
    EXPECT_EQ(sent[0].destination, ipv4("192.0.2.11", 5060));
    // Each line that asks is worked again once its answer is cached.
    std::vector<std::string> distinct;
    for (const std::string& l : resolved())
        if (distinct.empty() || distinct.back() != l)
            distinct.push_back(l);
    EXPECT_EQ(distinct, (std::vector<std::string>{
                            "url sip:bob@plain.test", "naptr plain.test", "srv tls _sip._tls.plain.test",
                            "srv tls _sips._tcp.plain.test", "srv tcp _sip._tcp.plain.test",
                            "srv udp _sip._udp.plain.test", "aaaa udp plain.test 5060", "a udp plain.test 5060",
                            "udp 192.0.2.11 5060"}));
}

TEST_F(routing_dnsmasq_test, an_enum_number_is_rewritten_by_its_u_record)
{
    send_packet(outgoing_request("INVITE", "sip:+1234@e164.arpa;enum=true"));
    EXPECT_TRUE(log_has("Converting phone +1234 into 4.3.2.1.e164.arpa"));
    ASSERT_TRUE(run_until([&] {
        for (const posted_packet& p : take_posted())
            sent.push_back(p);
        return !sent.empty();
    }));
    EXPECT_EQ(start_line_of(sent[0].text), "INVITE sip:info@plain.test SIP/2.0");
    EXPECT_EQ(sent[0].destination, ipv4("192.0.2.11", 5060));
    EXPECT_EQ(resolved()[0], "enum 4.3.2.1.e164.arpa");
}

TEST_F(routing_dnsmasq_test, an_unresolvable_name_gives_a_local_404)
{
    const int64_t before = port_responses_handled;
    sip_message m = outgoing_request("INVITE", "sip:bob@nothing.test");
    m.port = 6;
    send_packet(m);
    const pending_packet_ptr p = record_of(str("call-1@pbx"));
    ASSERT_TRUE(run_until([&] { return port_responses_handled > before; }));
    EXPECT_TRUE(log_has("Could not determine destination address on " + std::to_string(p->id)));
    EXPECT_TRUE(take_posted().empty());
}
