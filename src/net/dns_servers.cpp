#include "net/dns_servers.h"

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "core/ip_address.h"
#include "net/network_flags.h"

namespace {

std::vector<str> dns_server_list;
str configured_dns_servers;
str default_domain;
str resolv_conf_content;
// Set when the list must be rebuilt from the file whatever it holds.
bool resolv_conf_stale = false;
str resolv_conf_path = "/etc/resolv.conf";

const str word_separators(" \t\r\n");

} // namespace

void set_resolv_conf_path(const str& path)
{
    network_config_mutex.lock("set_resolv_conf_path", 1);
    resolv_conf_path = path;
    resolv_conf_stale = true;
    network_config_mutex.unlock("set_resolv_conf_path", 2);
}

void add_dns_server(const str& address_bytes)
{
    network_config_mutex.must_own("add_dns_server", 1);
    for (const str& server : dns_server_list) {
        if (server == address_bytes)
            return;
    }
    dns_server_list.push_back(address_bytes);
    PBX_LOG(fac_general, 1, "Adding DNS server %s to the dns server list",
            format_arg_str(ip_to_string(address_bytes, true)));
}

void update_resolv_conf()
{
    network_config_mutex.must_own("update_resolv_conf", 1);
    if (!configured_dns_servers.is_empty())
        return;
    const str content = read_file(resolv_conf_path, true);
    if (!resolv_conf_stale && content == resolv_conf_content)
        return;
    resolv_conf_stale = false;
    resolv_conf_content = content;
    dns_server_list.clear();
    default_domain.clear();
    str rest = content;
    while (!rest.is_empty()) {
        const str line = rest.pop_line();
        const str first = line.word(0, word_separators);
        const str second = line.word(1, word_separators);
        if (first == "nameserver") {
            if (!second.is_empty() && is_host_name(second) == 0)
                add_dns_server(parse_ip(second));
        } else if (first == "search") {
            default_domain = second;
        }
    }
}

void add_fallback_dns_servers()
{
    network_config_mutex.must_own("add_fallback_dns_servers", 1);
    if (!dns_server_list.empty())
        return;
    if (network_use_ipv6)
        add_dns_server(parse_ip(str("FF02::1:3")));
    if (network_use_ipv4)
        add_dns_server(parse_ip(str("224.0.0.252")));
}

void set_dns_servers(const str& servers)
{
    network_config_mutex.lock("set_dns_servers", 1);
    if (servers == configured_dns_servers) {
        network_config_mutex.unlock("set_dns_servers", 2);
        return;
    }
    configured_dns_servers = servers;
    if (!servers.is_empty()) {
        default_domain.clear();
        dns_server_list.clear();
        for (int i = 0;; i++) {
            const str word = servers.field(i, ' ');
            if (word.is_empty())
                break;
            if (is_host_name(word) == 0)
                add_dns_server(parse_ip(word));
        }
    } else {
        resolv_conf_stale = true;
    }
    update_resolv_conf();
    network_config_mutex.unlock("set_dns_servers", 3);
}

std::vector<str> get_dns_servers()
{
    network_config_mutex.lock("get_dns_servers", 1);
    update_resolv_conf();
    std::vector<str> copy = dns_server_list;
    network_config_mutex.unlock("get_dns_servers", 2);
    return copy;
}

str get_default_domain()
{
    network_config_mutex.lock("get_default_domain", 1);
    update_resolv_conf();
    str copy = default_domain;
    network_config_mutex.unlock("get_default_domain", 2);
    return copy;
}
