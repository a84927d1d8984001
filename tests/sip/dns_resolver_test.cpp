// The resolver's cache, hosts file, query packets and answer parsing, with
// answers built byte by byte.
#include <fstream>
#include <set>
#include <unistd.h>

#include "core/timer.h"
#include "net/dns_servers.h"
#include "server/srv_threads.h"
#include "server/server_fixture.h"
#include "sip/dns_resolver.h"
#include "support/scratch_folder.h"
#include "system/threads.h"

namespace {

const str server_ip("\x7f\x00\x00\x35", 4);

int callbacks_run = 0;
std::vector<std::string> callback_order;
void note_callback(const str& who)
{
    callbacks_run++;
    callback_order.push_back(to_std(who));
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Answer builder: names uncompressed unless given raw.
std::string encode_name(const std::string& name)
{
    std::string out;
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        out += char(dot - start);
        out += name.substr(start, dot - start);
        start = dot + 1;
    }
    return out + '\0';
}

std::string u16(int v)
{
    return std::string{char((v >> 8) & 0xff), char(v & 0xff)};
}

std::string u32(uint32_t v)
{
    return u16(int(v >> 16)) + u16(int(v & 0xffff));
}

std::string record(const std::string& owner, int type, uint32_t ttl, const std::string& data, int klass = 1)
{
    return encode_name(owner) + u16(type) + u16(klass) + u32(ttl) + u16(int(data.size())) + data;
}

std::string ip4(int a, int b, int c, int d)
{
    return std::string{char(a), char(b), char(c), char(d)};
}

std::string soa_data(uint32_t refresh, uint32_t minimum)
{
    return encode_name("ns.example") + encode_name("admin.example") + u32(1) + u32(refresh) + u32(600) + u32(86400) +
           u32(minimum);
}

std::string answer(int id, int rcode, const std::string& qname, int qtype, const std::vector<std::string>& answers,
                   const std::vector<std::string>& authority = {}, int flags = 0x81)
{
    std::string out = u16(id) + char(flags) + char(0x80 | rcode) + u16(1) + u16(int(answers.size())) +
                      u16(int(authority.size())) + u16(0) + encode_name(qname) + u16(qtype) + u16(1);
    for (const std::string& a : answers)
        out += a;
    for (const std::string& a : authority)
        out += a;
    return out;
}

str S(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

class dns_resolver_test : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        std::string pattern = process_scratch_pattern("pbx-dns-test");
        folder = mkdtemp(pattern.data());
        write_text(folder + "/resolv.conf", "nameserver 127.0.0.53\n");
        write_text(folder + "/hosts", "");
        set_resolv_conf_path(S(folder + "/resolv.conf"));
        set_dns_servers(str());
        set_hosts_path(S(folder + "/hosts"));
        reset();
        callbacks_run = 0;
        callback_order.clear();
        srv_run_mutex.lock("dns_test", 1);
    }
    void TearDown() override
    {
        srv_run_mutex.unlock("dns_test", 2);
        reset();
        set_hosts_path(str());
        set_resolv_conf_path(str());
        server_test::TearDown();
    }
    static void reset()
    {
        dns_resolver& r = server_dns_resolver;
        r.pending.clear();
        r.pending_by_name.clear();
        r.cache.clear();
        r.servers.clear();
        r.current_server.clear();
    }
    // Starts a request and gives its id.
    int request(const char* name, int type)
    {
        server_dns_resolver.request_dns(str(name), type, callback_argument(note_callback, str(name)));
        auto it = server_dns_resolver.pending_by_name.find(dns_cache_key(type, str(name).to_lower()));
        return it == server_dns_resolver.pending_by_name.end() ? 0 : it->second;
    }
    void deliver(const std::string& datagram, int port = 0)
    {
        server_dns_resolver.on_pdu_available(S(datagram), ip_address(server_ip, port ? port : dns_query_port));
    }
    std::string lookup(const char* name, int type, bool all = false, bool* found = nullptr)
    {
        str value;
        const bool ok = server_dns_resolver.cache_lookup(str(name), type, value, all);
        if (found)
            *found = ok;
        return ok ? to_std(value) : std::string("<none>");
    }
    std::string folder;
};

}  // namespace

TEST_F(dns_resolver_test, cache_lookup_follows_default_domain_hosts_aliases_and_negative_entries)
{
    dns_resolver& r = server_dns_resolver;
    r.add_cache(str("a.example"), str("192.0.2.1"), 60, dns_a, false);
    r.add_cache(str("a.example"), str("192.0.2.2"), 60, dns_a, true);
    EXPECT_EQ(lookup("a.example", dns_a), "192.0.2.1");
    EXPECT_EQ(lookup("A.Example", dns_a, true), "192.0.2.1\n192.0.2.2");
    // A refresh without append replaces the list.
    r.add_cache(str("a.example"), str("192.0.2.9"), 60, dns_a, false);
    EXPECT_EQ(lookup("a.example", dns_a, true), "192.0.2.9");

    r.add_cache(str("alias.example"), str("a.example"), 60, dns_cname, false);
    EXPECT_EQ(lookup("alias.example", dns_a), "192.0.2.9");
    EXPECT_EQ(to_std(r.canonical_name(str("alias.example"))), "a.example");

    // Alias loops end the lookup instead of spinning.
    r.add_cache(str("loop1.example"), str("loop2.example"), 60, dns_cname, false);
    r.add_cache(str("loop2.example"), str("loop1.example"), 60, dns_cname, false);
    r.add_cache(str("self.example"), str("self.example"), 60, dns_cname, false);
    EXPECT_EQ(lookup("loop1.example", dns_a), "<none>");
    EXPECT_EQ(lookup("self.example", dns_a), "<none>");
    const std::string end = to_std(r.canonical_name(str("loop1.example")));
    EXPECT_TRUE(end == "loop1.example" || end == "loop2.example") << end;

    bool found = false;
    r.add_cache(str("none.example"), str(), 60, dns_srv, false);
    EXPECT_EQ(lookup("none.example", dns_srv, false, &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(lookup("other.example", dns_srv), "<none>");

    // TTL 0 becomes one second, with its log line.
    r.add_cache(str("zero.example"), str("192.0.2.3"), 0, dns_a, false);
    EXPECT_TRUE(log_has("DNS: TTL 0 is less that 1 sec, default it to 1"));
    EXPECT_TRUE(log_has("DNS: Add A zero.example (ttl=1)"));
    EXPECT_EQ(r.cache[str("A zero.example")].expiry.seconds_left(), 1);
    r.unregister_entry(str("A zero.example"));
    EXPECT_TRUE(log_has("DNS: A zero.example expired"));
    EXPECT_EQ(lookup("zero.example", dns_a), "<none>");
}

TEST_F(dns_resolver_test, default_domain_and_hosts_file)
{
    write_text(folder + "/resolv.conf", "nameserver 127.0.0.53\nsearch Example.COM\n");
    server_dns_resolver.add_cache(str("host.example.com"), str("192.0.2.7"), 60, dns_a, false);
    EXPECT_EQ(lookup("Host", dns_a), "192.0.2.7");
    EXPECT_EQ(lookup("host.lan", dns_a), "<none>");
    write_text(folder + "/resolv.conf", "nameserver 127.0.0.53\n");

    write_text(folder + "/hosts", "# comment\n 192.0.2.5\tPBX1 pbx1.lan \n0.0.0.0 blocked\nbad-address other\n");
    set_hosts_path(S(folder + "/hosts"));
    EXPECT_EQ(lookup("pbx1", dns_a), "192.0.2.5");
    EXPECT_EQ(lookup("PBX1.lan", dns_a), "192.0.2.5");
    EXPECT_EQ(lookup("pbx1", dns_aaaa), "<none>");
    EXPECT_EQ(lookup("blocked", dns_a), "<none>");
    EXPECT_EQ(to_std(hosts_lookup(str("other"))), "");
}

TEST_F(dns_resolver_test, json_listing)
{
    EXPECT_EQ(to_std(server_dns_resolver.json_stringify()), "[]");
    server_dns_resolver.add_cache(str("a.example"), str("192.0.2.1"), 30, dns_a, false);
    server_dns_resolver.add_cache(str("gone.example"), str(), 60, dns_aaaa, false);
    EXPECT_EQ(to_std(server_dns_resolver.json_stringify()),
              "[{\"type\":\"A\",\"name\":\"a.example\",\"value\":\"192.0.2.1\",\"duration\":30},"
              "{\"type\":\"AAAA\",\"name\":\"gone.example\",\"value\":\"\",\"duration\":60}]");
}

TEST_F(dns_resolver_test, query_packets)
{
    const str q = build_dns_query(str("Example.COM"), 0x1234, dns_naptr);
    EXPECT_EQ(to_std(q), u16(0x1234) + std::string("\x01\x00", 2) + u16(1) + u16(0) + u16(0) + u16(0) +
                             encode_name("example.com") + u16(35) + u16(1));
    // A run of dots is one separator; the trailing dot ends the name.
    EXPECT_EQ(to_std(build_dns_query(str("a..b."), 1, dns_a)).substr(12), encode_name("a.b") + u16(1) + u16(1));
    EXPECT_EQ(to_std(build_dns_query(str("x"), 1, dns_cname)).substr(12), encode_name("x") + u16(1) + u16(1));
    EXPECT_EQ(to_std(build_dns_query(str("x"), 1, dns_srv)).substr(12), encode_name("x") + u16(33) + u16(1));
    EXPECT_EQ(to_std(build_dns_query(str("x"), 1, dns_aaaa)).substr(12), encode_name("x") + u16(28) + u16(1));
    // A label over 63 bytes cannot be encoded.
    EXPECT_TRUE(build_dns_query(S(std::string(64, 'a') + ".example"), 1, dns_a).is_empty());
}

TEST_F(dns_resolver_test, names_with_pointers_are_bounded)
{
    std::string d = std::string(12, '\0') + encode_name("www.example.com");
    str name;
    int next = 0;
    ASSERT_TRUE(read_dns_name(S(d), 12, name, next));
    EXPECT_EQ(to_std(name), "www.example.com");
    // "sip" then a pointer back to "example.com".
    d += std::string("\x03SIP\xc0\x10", 6);
    ASSERT_TRUE(read_dns_name(S(d), 29, name, next));
    EXPECT_EQ(to_std(name), "sip.example.com");
    EXPECT_EQ(next, 35);
    // A pointer to itself or forwards is a loop.
    std::string loop = std::string(12, '\0') + std::string("\xc0\x0c", 2);
    EXPECT_FALSE(read_dns_name(S(loop), 12, name, next));
    std::string ahead = std::string(12, '\0') + std::string("\x01" "a\xc0\x10\x00\x00", 6);
    EXPECT_FALSE(read_dns_name(S(ahead), 12, name, next));
    // A name that grows past 255 characters.
    std::string longname = std::string(12, '\0');
    for (int i = 0; i < 5; i++)
        longname += char(63) + std::string(63, 'x');
    longname += '\0';
    EXPECT_FALSE(read_dns_name(S(longname), 12, name, next));
    EXPECT_TRUE(is_valid_dns_name(str("a.b")));
    EXPECT_FALSE(is_valid_dns_name(str()));
    EXPECT_FALSE(is_valid_dns_name(str("a\xc0")));
}

TEST_F(dns_resolver_test, one_query_per_name_and_callbacks_in_order)
{
    const int id = request("a.example", dns_a);
    ASSERT_NE(id, 0);
    server_dns_resolver.request_dns(str("A.EXAMPLE"), dns_a, callback_argument(note_callback, str("second")));
    EXPECT_EQ(server_dns_resolver.pending.size(), 1u);
    EXPECT_TRUE(log_has("DNS: we have already a request pending for this address A a.example"));
    EXPECT_TRUE(log_has("DNS: Use DNS server 127.0.0.53"));
    EXPECT_TRUE(log_has("DNS: Request a.example from server 127.0.0.53"));
    deliver(answer(id, 0, "a.example", 1, {record("a.example", 1, 120, ip4(0xc0, 0x00, 0x02, 0x01))}));
    EXPECT_EQ(callback_order, (std::vector<std::string>{"a.example", "second"}));
    EXPECT_EQ(lookup("a.example", dns_a), "192.0.2.1");
    EXPECT_TRUE(server_dns_resolver.pending.empty());

    server_dns_resolver.request_dns(str(), dns_a, callback_argument(note_callback, str("empty")));
    EXPECT_TRUE(log_has("DNS: Cannot resolve empty DNS address"));
    EXPECT_EQ(callbacks_run, 2);
}

TEST_F(dns_resolver_test, forged_answers_are_ignored)
{
    const int id = request("a.example", dns_a);
    const std::string good = answer(id, 0, "a.example", 1, {record("a.example", 1, 120, ip4(0xc0, 0x00, 0x02, 0x01))});
    struct {
        const char* what;
        std::string datagram;
        int port;
    } cases[] = {
        {"other id", answer(id ^ 1, 0, "a.example", 1, {record("a.example", 1, 120, ip4(0x01, 0x01, 0x01, 0x01))}), 0},
        {"other question", answer(id, 0, "b.example", 1, {record("b.example", 1, 120, ip4(0x01, 0x01, 0x01, 0x01))}), 0},
        {"other type", answer(id, 0, "a.example", 28, {}), 0},
        {"other port", good, dns_query_port + 1},
        {"not a response", answer(id, 0, "a.example", 1, {}, {}, 0x01), 0},
        {"rcode 1", answer(id, 1, "a.example", 1, {}), 0},
        {"rcode 4", answer(id, 4, "a.example", 1, {}), 0},
        {"short", std::string("\x00", 1), 0},
    };
    for (const auto& c : cases) {
        deliver(c.datagram, c.port);
        EXPECT_EQ(callbacks_run, 0) << c.what;
        EXPECT_TRUE(server_dns_resolver.cache.empty()) << c.what;
    }
    ip_address elsewhere(str("\x7f\x00\x00\x36", 4), dns_query_port);
    server_dns_resolver.on_pdu_available(S(good), elsewhere);
    EXPECT_EQ(callbacks_run, 0);
    deliver(good);
    EXPECT_EQ(callbacks_run, 1);
}

TEST_F(dns_resolver_test, only_records_of_the_asked_name_and_its_aliases_are_cached)
{
    const int id = request("alias.example", dns_a);
    deliver(answer(id, 0, "alias.example", 1,
                   {record("alias.example", 5, 300, encode_name("target.example")),
                    record("target.example", 1, 200, ip4(0xc0, 0x00, 0x02, 0x0a)),
                    record("target.example", 1, 100, ip4(0xc0, 0x00, 0x02, 0x0b)),
                    record("bank.example", 1, 9999, ip4(0x06, 0x06, 0x06, 0x06)),
                    record("bank.example", 5, 9999, encode_name("evil.example"))}));
    EXPECT_EQ(lookup("alias.example", dns_a), "192.0.2.10");
    EXPECT_EQ(lookup("target.example", dns_a, true), "192.0.2.10\n192.0.2.11");
    EXPECT_EQ(server_dns_resolver.cache[str("A target.example")].expiry.seconds_left(), 100);
    EXPECT_EQ(lookup("bank.example", dns_a), "<none>");
    EXPECT_EQ(lookup("bank.example", dns_cname), "<none>");
    EXPECT_EQ(server_dns_resolver.cache.count(str("A alias.example")), 0u);  // no negative entry

    // An alias loop makes the answer unusable.
    const int loop = request("l1.example", dns_a);
    deliver(answer(loop, 0, "l1.example", 1,
                   {record("l1.example", 5, 300, encode_name("l2.example")),
                    record("l2.example", 5, 300, encode_name("l1.example"))}));
    EXPECT_EQ(server_dns_resolver.pending.count(loop), 1u);
}

TEST_F(dns_resolver_test, srv_and_naptr_lists)
{
    const int id = request("_sip._udp.example", dns_srv);
    deliver(answer(id, 0, "_sip._udp.example", 33,
                   {record("_sip._udp.example", 33, 300, u16(10) + u16(60) + u16(5060) + encode_name("A.example")),
                    record("_sip._udp.example", 33, 100, u16(10) + u16(20) + u16(5060) + encode_name("b.example")),
                    record("_sip._udp.example", 33, 200, u16(20) + u16(0) + u16(0) + encode_name("c.example")),
                    record("_sip._udp.example", 33, 200, u16(20) + u16(0) + u16(5062) + encode_name("d.example"))}));
    EXPECT_EQ(lookup("_sip._udp.example", dns_srv),
              "10 60 a.example 5060\r\n10 20 b.example 5060\r\n20 0 d.example 5062\r\n");
    EXPECT_EQ(server_dns_resolver.cache[str("SRV _sip._udp.example")].expiry.seconds_left(), 100);
    EXPECT_TRUE(log_has("Received DNS SRV answer with port set to zero for domain _sip._udp.example"));

    const int n = request("example", dns_naptr);
    const std::string naptr1 = u16(10) + u16(50) + std::string("\x01s\x07SIP+D2U\x00", 11) + encode_name("_sip._udp.example");
    const std::string naptr2 = u16(20) + u16(50) + std::string("\x00\x00\x00", 3) + std::string(1, '\0');
    deliver(answer(n, 0, "example", 35, {record("example", 35, 300, naptr1), record("example", 35, 400, naptr2)}));
    EXPECT_EQ(lookup("example", dns_naptr), "10 50 s SIP+D2U - _sip._udp.example\r\n20 50 - - - \r\n");
}

TEST_F(dns_resolver_test, negative_answers_use_the_soa_minimum)
{
    struct {
        const char* name;
        int rcode;
        std::vector<std::string> authority;
        int ttl;
    } cases[] = {
        {"Missing.Example", 3, {record("example", 6, 3600, soa_data(300, 120))}, 120},
        {"missing2.example", 3, {record("example", 6, 90, soa_data(300, 120))}, 90},
        {"missing3.example", 3, {}, 60},
        {"missing4.example", 0, {record("example", 6, 3600, soa_data(300, 45))}, 45},
        // An SOA of another zone does not count.
        {"missing5.example", 2, {record("other", 6, 3600, soa_data(300, 5))}, 60},
    };
    for (const auto& c : cases) {
        const int id = request(c.name, dns_a);
        deliver(answer(id, c.rcode, to_std(str(c.name).to_lower()), 1, {}, c.authority));
        bool found = false;
        EXPECT_EQ(lookup(c.name, dns_a, false, &found), "") << c.name;
        EXPECT_TRUE(found) << c.name;
        EXPECT_EQ(server_dns_resolver.cache[dns_cache_key(dns_a, str(c.name).to_lower())].expiry.seconds_left(),
                  c.ttl)
            << c.name;
    }
    EXPECT_NE(to_std(server_dns_resolver.json_stringify()).find("\"name\":\"missing3.example\",\"value\":\"\""),
              std::string::npos);
}

TEST_F(dns_resolver_test, resends_and_give_up)
{
    const int id = request("slow.example", dns_a);
    dns_request& r = server_dns_resolver.pending[id];
    EXPECT_NEAR(double(r.resend_timer.ms_left()), 500, 50.0);  // a clock tick may pass
    const int delays[] = {1000, 2000, 4000, 4000, 4000, 4000};
    for (int i = 0; i < 6; i++) {
        server_dns_resolver.resend_request(id);
        EXPECT_EQ(r.retry_count, i + 1);
        EXPECT_NEAR(double(r.resend_timer.ms_left()), delays[i], 50.0);
    }
    EXPECT_EQ(server_dns_resolver.servers.size(), 1u);
    server_dns_resolver.resend_request(id);
    EXPECT_TRUE(log_has("DNS: 7 retry attempts failed for Id " + std::to_string(id) + ". Giving up..."));
    EXPECT_EQ(callbacks_run, 1);
    bool found = false;
    EXPECT_EQ(lookup("slow.example", dns_a, false, &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(server_dns_resolver.cache[str("A slow.example")].expiry.seconds_left(), 10);
    server_dns_resolver.resend_request(id);
    EXPECT_TRUE(log_has("DNS: Resending packet " + std::to_string(id) + " not found"));
}

TEST_F(dns_resolver_test, ids_are_random_and_never_zero)
{
    std::set<int> ids;
    for (int i = 0; i < 200; i++) {
        const int id = request(("n" + std::to_string(i) + ".example").c_str(), dns_a);
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 65535);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u);
    // Not a counting sequence.
    int steps = 0;
    for (auto it = ids.begin(); std::next(it) != ids.end(); ++it)
        steps += *std::next(it) - *it == 1;
    EXPECT_LT(steps, 20);
}
