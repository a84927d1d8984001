// Interfaces, the routing list, the local address choice and the DNS
// server list, checked against the machine's own tools and files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "net/dns_servers.h"
#include "net/interfaces.h"
#include "net/network_flags.h"
#include "support/missing_tool.h"

namespace {

std::string t(const str& value)
{
    return std::string(value.data(), static_cast<size_t>(value.length()));
}

str s(const std::string& text)
{
    return str(text.data(), static_cast<int>(text.size()));
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

std::string netmask_of_prefix(int prefix)
{
    const uint32_t mask = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
    in_addr a;
    a.s_addr = htonl(mask);
    return inet_ntoa(a);
}

// A scratch working directory for the files the network module writes.
struct scratch_directory {
    std::string previous;
    std::string path;
    scratch_directory()
    {
        char cwd[4096];
        previous = getcwd(cwd, sizeof cwd) ? cwd : ".";
        char name[] = "/tmp/pbx-net-XXXXXX";
        path = mkdtemp(name);
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~scratch_directory()
    {
        EXPECT_EQ(chdir(previous.c_str()), 0);
        std::system(("rm -rf " + path).c_str());
    }
};

TEST(interfaces, found_interface_lines_match_ip_addr)
{
    // "ip -4 -o addr": "2: eth0    inet 192.0.2.2/24 brd ... scope global eth0".
    const std::string listing = run("ip -4 -o addr 2>/dev/null");
    if (listing.empty())
        SKIP_FOR_MISSING_TOOL() << "ip (iproute2) is not installed";
    std::set<std::string> expected;
    std::set<std::string> seen;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string index, name, family, address;
        words >> index >> name >> family >> address;
        const size_t slash = address.find('/');
        if (family != "inet" || slash == std::string::npos || !seen.insert(name).second)
            continue;
        expected.insert("Found Interface " + name + " with IP " + address.substr(0, slash) + "/" +
                        netmask_of_prefix(std::atoi(address.c_str() + slash + 1)));
    }
    log_capture_scope capture;
    const std::map<str, str> addresses = get_system_ip_addresses();
    std::set<std::string> found;
    for (const std::string& text : captured_log()) {
        if (text.rfind("Found Interface ", 0) == 0)
            found.insert(text);
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(addresses.size(), expected.size());
    // Every listed hardware address is 12 upper-case hex digits.
    const std::string macs = t(get_mac_info());
    std::istringstream mac_words(macs);
    std::string mac;
    while (mac_words >> mac)
        EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos) << mac;
}

TEST(interfaces, hardware_addresses_of_virtual_machines_are_not_listed)
{
    const unsigned char refused1[6] = {0x00, 0x1a, 0x1b, 1, 2, 3};
    const unsigned char refused2[6] = {0x00, 0x00, 0x00, 1, 2, 3};
    const unsigned char refused3[6] = {0x00, 0x2a, 0x2b, 1, 2, 3};
    const unsigned char listed1[6] = {0x00, 0x1a, 0x2b, 1, 2, 3};
    const unsigned char listed2[6] = {0x52, 0x54, 0x00, 1, 2, 3};
    EXPECT_FALSE(is_listed_mac(refused1));
    EXPECT_FALSE(is_listed_mac(refused2));
    EXPECT_FALSE(is_listed_mac(refused3));
    EXPECT_TRUE(is_listed_mac(listed1));
    EXPECT_TRUE(is_listed_mac(listed2));
}

std::vector<std::string> entries_text(const std::vector<route_entry>& entries)
{
    std::vector<std::string> out;
    for (const route_entry& e : entries)
        out.push_back(t(ip_to_string(e.net, false)) + "/" + t(ip_to_string(e.mask, false)) + "/" +
                      t(ip_to_string(e.local, false)));
    return out;
}

TEST(interfaces, routing_list_words)
{
    scratch_directory dir;
    set_interfaces_for_test({{s("eth0"), s("192.168.1.5")}, {s("lo"), s("127.0.0.1")}, {s("wan"), s("203.0.113.9")}},
                            {{s("eth0"), s("255.255.255.0")}, {s("lo"), s("255.0.0.0")}, {s("wan"), s("255.255.255.0")}});
    struct row {
        const char* text;
        std::vector<std::string> entries;
    };
    const std::vector<row> rows = {
        {"private", {"192.168.1.0/255.255.255.0/192.168.1.5"}},
        {"10.1.2.3/255.0.0.0/10.1.1.1", {"10.0.0.0/255.0.0.0/10.1.1.1"}},
        {"10.0.0.0/255.0.0.0/10.1.1.1/ignored", {"10.0.0.0/255.0.0.0/10.1.1.1"}},
        {"10.0.0.0/255.0.0.0/0.0.0.0", {}},
        {"198.51.100.7", {"0.0.0.0/0.0.0.0/198.51.100.7"}},
        {"198.51.100.7/ignored", {"0.0.0.0/0.0.0.0/198.51.100.7"}},
        // No public address known and no "publicip.txt": nothing.
        {"public", {}},
        {"PRIVATE  198.51.100.7", {"192.168.1.0/255.255.255.0/192.168.1.5", "0.0.0.0/0.0.0.0/198.51.100.7"}},
        {"", {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(entries_text(parse_routing_list(s(r.text))), r.entries) << r.text;
    set_interfaces_for_test({}, {});
}

TEST(interfaces, local_address_by_route_by_cache_and_by_the_system)
{
    scratch_directory dir;
    update_ip_routing_list(s("10.0.0.0/255.0.0.0/10.1.1.1 198.51.100.7"));
    EXPECT_EQ(local_address_cache_size(), 0u);
    EXPECT_EQ(get_ip_adr(parse_ip(s("10.2.3.4"))), parse_ip(s("10.1.1.1")));
    EXPECT_EQ(get_ip_adr(parse_ip(s("192.0.2.200"))), parse_ip(s("198.51.100.7")));
    EXPECT_EQ(local_address_cache_size(), 2u);
    // An IPv6 destination matches no default entry; the system answers
    // (or, without IPv6, nothing does).
    const str six = get_ip_adr(parse_ip(s("::1")));
    EXPECT_TRUE(six.is_empty() || six == parse_ip(s("::1")));
    // The replacement shares the cache and the list.
    const ip_address bound(ipv4_any, 5060);
    EXPECT_EQ(get_ip_replacement(parse_ip(s("10.9.9.9")), bound), parse_ip(s("10.1.1.1")));
    EXPECT_EQ(get_ip_replacement(str(), bound), ipv4_any);
    EXPECT_EQ(get_ip_replacement(ipv6_any, ip_address(parse_ip(s("::1")), 5060)), parse_ip(s("::1")));

    // Writing the list empties the cache: the system is asked again.
    update_ip_routing_list(str());
    EXPECT_EQ(local_address_cache_size(), 0u);
    EXPECT_EQ(get_ip_adr(parse_ip(s("127.0.0.1"))), parse_ip(s("127.0.0.1")));
    EXPECT_EQ(local_address_cache_size(), 1u);
    EXPECT_EQ(get_ip_adr(parse_ip(s("127.0.0.1"))), parse_ip(s("127.0.0.1")));
    EXPECT_EQ(get_ip_replacement(parse_ip(s("203.0.113.50")), ip_address(parse_ip(s("192.0.2.2")), 5060)),
              parse_ip(s("192.0.2.2")));
    reset_ip_adr_cache();
}

TEST(interfaces, public_address_is_kept_in_a_file_and_used_by_the_routing_list)
{
    scratch_directory dir;
    update_ip_routing_list(s("public"));
    EXPECT_TRUE(get_routing_list().empty());
    EXPECT_TRUE(set_public_ip(parse_ip(s("203.0.113.5"))));
    std::ifstream file("publicip.txt");
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "203.0.113.5");
    EXPECT_FALSE(set_public_ip(parse_ip(s("203.0.113.5"))));
    // The routing list follows the setting, which is empty here; a list
    // naming "public" now gets the address.
    update_ip_routing_list(s("public"));
    EXPECT_EQ(entries_text(get_routing_list()), std::vector<std::string>{"0.0.0.0/0.0.0.0/203.0.113.5"});
    EXPECT_EQ(get_ip_adr(parse_ip(s("192.0.2.77"))), parse_ip(s("203.0.113.5")));
    update_ip_routing_list(str());
}

// DNS server list --------------------------------------------------------

struct resolv_file {
    std::string path;
    resolv_file()
    {
        char name[] = "/tmp/pbx-resolv-XXXXXX";
        const int fd = mkstemp(name);
        close(fd);
        path = name;
        set_resolv_conf_path(s(path));
    }
    ~resolv_file()
    {
        unlink(path.c_str());
        set_dns_servers(str());
        set_resolv_conf_path(s("/etc/resolv.conf"));
    }
    void write(const std::string& content)
    {
        std::ofstream(path, std::ios::trunc) << content;
    }
};

std::vector<std::string> servers_text()
{
    std::vector<std::string> out;
    for (const str& server : get_dns_servers())
        out.push_back(t(ip_to_string(server, true)));
    return out;
}

TEST(dns_servers, adding_lines_match_resolv_conf)
{
    std::ifstream file("/etc/resolv.conf");
    if (!file)
        GTEST_SKIP() << "no /etc/resolv.conf";
    std::vector<std::string> expected;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        in6_addr a6;
        in_addr a4;
        const bool literal = inet_pton(AF_INET, second.c_str(), &a4) == 1 ||
                             (inet_pton(AF_INET6, second.c_str(), &a6) == 1 && second.find('.') == std::string::npos);
        if (first != "nameserver" || !literal)
            continue;
        const std::string shown =
            second.find(':') == std::string::npos ? second : "[" + t(ip_to_string(parse_ip(s(second)), false)) + "]";
        if (std::find(expected.begin(), expected.end(), shown) == expected.end())
            expected.push_back(shown);
    }
    log_capture_scope capture;
    set_dns_servers(str());
    set_resolv_conf_path(s("/etc/resolv.conf"));
    EXPECT_EQ(servers_text(), expected);
    std::vector<std::string> lines;
    for (const std::string& text : captured_log()) {
        if (text.rfind("Adding DNS server ", 0) == 0)
            lines.push_back(text);
    }
    std::vector<std::string> expected_lines;
    for (const std::string& server : expected)
        expected_lines.push_back("Adding DNS server " + server + " to the dns server list");
    EXPECT_EQ(lines, expected_lines);
}

TEST(dns_servers, file_lines_duplicates_names_and_search)
{
    log_capture_scope capture;
    resolv_file file;
    file.write("# comment\nnameserver 10.0.0.1\nnameserver 10.0.0.1\nnameserver ::1\nnameserver dns.example.com\n"
               "domain ignored.example\nsearch first.example second.example\nsearch last.example other\n");
    EXPECT_EQ(servers_text(), (std::vector<std::string>{"10.0.0.1", "[::1]"}));
    EXPECT_EQ(t(get_default_domain()), "last.example");
    int additions = 0;
    for (const std::string& text : captured_log())
        additions += text.rfind("Adding DNS server ", 0) == 0;
    EXPECT_EQ(additions, 2);
    // A change of the file is seen at the next request.
    file.write("nameserver 192.0.2.53\n");
    EXPECT_EQ(servers_text(), std::vector<std::string>{"192.0.2.53"});
    EXPECT_EQ(t(get_default_domain()), "");
}

TEST(dns_servers, configured_servers_win_over_the_file)
{
    log_capture_scope capture;
    resolv_file file;
    file.write("nameserver 10.0.0.1\nsearch example.org\n");
    EXPECT_EQ(servers_text(), std::vector<std::string>{"10.0.0.1"});
    set_dns_servers(s("192.0.2.1 dns.example.com 2001:db8::53"));
    EXPECT_EQ(servers_text(), (std::vector<std::string>{"192.0.2.1", "[2001:db8::53]"}));
    EXPECT_EQ(t(get_default_domain()), "");
    file.write("nameserver 10.9.9.9\n");
    EXPECT_EQ(servers_text(), (std::vector<std::string>{"192.0.2.1", "[2001:db8::53]"}));
    // The same value again changes and logs nothing.
    start_log_capture();
    set_dns_servers(s("192.0.2.1 dns.example.com 2001:db8::53"));
    EXPECT_FALSE(log_has("Adding DNS server ", true));
    // Cleared: the file's servers come back although the file did not
    // change since it was last read.
    set_dns_servers(str());
    EXPECT_EQ(servers_text(), std::vector<std::string>{"10.9.9.9"});
}

TEST(dns_servers, multicast_fallback_when_no_server_is_known)
{
    resolv_file file;
    file.write("search example.org\n");
    const bool v4 = network_use_ipv4, v6 = network_use_ipv6;
    network_use_ipv4 = true;
    network_use_ipv6 = false;
    init_ip();
    EXPECT_EQ(servers_text(), std::vector<std::string>{"224.0.0.252"});
    network_use_ipv6 = true;
    file.write("search example.net\n");
    EXPECT_TRUE(servers_text().empty());
    init_ip();
    EXPECT_EQ(servers_text(), (std::vector<std::string>{"[ff02::1:3]", "224.0.0.252"}));
    network_use_ipv4 = v4;
    network_use_ipv6 = v6;
}

} // namespace
