#include "pbx/provisioning/pnp_network.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/interfaces.h"
#include "net/network_flags.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "net/sip/host_port.h"
#include "pbx/account/web_host.h"
#include "net/connection/connection_accept.h"
#include "system/registry.h"

namespace {

const str trim_set(" \t\r\n");

str prop(const std::map<str, str>& props, const char* name)
{
    auto it = props.find(str(name));
    return it == props.end() ? str() : it->second;
}

bool is_unspecified(const str& bytes)
{
    for (int i = 0; i < bytes.length(); i++)
        if (bytes.at(i) != 0)
            return false;
    return true;
}

// The multicast paging groups of the domain, in ascending row order.
std::vector<int> multicast_groups(int domain)
{
    std::vector<int> out;
    for (int account : find_enabled_accounts_2col(col::users::domain, str(domain, 0), col::users::type, str("hoots"))) {
        const int row = tbl_users.get(account, col::users::id).to_int();
        if (row > 0 && tbl_hoots.get(row, col::hoots::mode) == "multicast")
            out.push_back(account);
    }
    return out;
}

} // namespace

str pnp_provisioning_address(int domain, const str& requester)
{
    const str provaddress = ctrl_read_registry(setting::provaddress);
    if (ctrl_read_registry(setting::provision_domain_name) == "true" && !provaddress.is_empty())
        return provaddress;
    const web_host host = get_web_host(domain);
    if (!host.host.is_empty())
        return host.host;
    const str redirect = ctrl_read_registry(setting::provredirect);
    const int colon = redirect.find_char(':');
    if (colon >= 0) {
        str rest = redirect.substr_from(colon + 1);
        while (rest.at(0) == '/')
            rest = rest.substr_from(1);
        if (!rest.is_empty())
            return rest;
    }
    return ip_to_string(get_ip_adr(requester), true);
}

ip_address sip_listener_address(int setting_index, const str& requester)
{
    const str_list entries = str_split_list(ctrl_read_registry(setting_index), ' ');
    std::vector<ip_address> candidates;
    for (const str& entry : entries) {
        const str port = get_port_part(entry);
        if (port.is_empty() && entry.is_digits()) {
            if (network_use_ipv4)
                candidates.push_back(ip_address(ipv4_any, entry.to_int()));
            if (network_use_ipv6)
                candidates.push_back(ip_address(ipv6_any, entry.to_int()));
            continue;
        }
        const ip_address a(parse_ip(get_host_part(entry)), port.to_int());
        if (entries.size() == 1)
            return a;
        candidates.push_back(a);
    }
    const str local = get_ip_adr(requester);
    for (const ip_address& c : candidates)
        if (!is_unspecified(c.ip) && c.ip == local)
            return c;
    for (const ip_address& c : candidates)
        if (is_unspecified(c.ip) && c.ip.length() == local.length() && !local.is_empty())
            return ip_address(local, c.port);
    return candidates.empty() ? ip_address() : candidates.front();
}

ip_address sip_listener_for_transport(const str& transport, const str& requester)
{
    if (transport == "tls")
        return sip_listener_address(setting::ip_sip_tls_port, requester);
    if (transport == "tcp")
        return sip_listener_address(setting::ip_sip_tcp_port, requester);
    return sip_listener_address(setting::ip_sip_udp_port, requester);
}

bool pnp_transport_layer(int domain, int account, const str& requester, str& proxy_host, str& proxy_port,
                         str& transport)
{
    const str list = domain > 0 ? tbl_domains.get(domain, col::domains::prov_proxy).trim(trim_set) : str();
    for (const str& entry : str_split_list(list, ' ')) {
        const str_vector parts = str_split(entry, '/');
        if (parts.size() < 3)
            continue;
        if (address_in_list(requester, parts[0] + str("/") + parts[1]) != 1)
            continue;
        proxy_host = get_host_part(parts[2]);
        proxy_port = get_port_part(parts[2]);
        transport = parts.size() > 3 ? parts[3].to_lower() : str();
        PBX_LOG_DOMAIN(fac_prov, 9, domain, "Setting transport layer to %s", format_arg_str(transport));
        return true;
    }
    const str user = account != 0 && is_extension(account) ? get_account_setting(account, "siptrans") : str();
    if (!user.is_empty()) {
        transport = user.to_lower();
        PBX_LOG_DOMAIN(fac_prov, 9, domain, "Setting user transport layer to %s", format_arg_str(transport));
        return false;
    }
    const str dom = domain > 0 ? tbl_domains.get(domain, col::domains::siptrans) : str();
    if (!dom.is_empty()) {
        transport = dom.to_lower();
        PBX_LOG_DOMAIN(fac_prov, 9, domain, "Setting domain transport layer to %s", format_arg_str(transport));
        return false;
    }
    const str system = ctrl_read_registry(setting::siptrans);
    if (!system.is_empty()) {
        transport = system.to_lower();
        PBX_LOG_DOMAIN(fac_prov, 9, domain, "Setting system transport layer to %s", format_arg_str(transport));
    }
    return false;
}

str pnp_url(int domain, const std::map<str, str>& props, const str& path, bool want_https)
{
    const str scheme = prop(props, "http_scheme");
    const str requester = prop(props, "ip");
    if (scheme == "https://")
        return format("https://%s/%s", format_arg_str(prop(props, "http_host")), format_arg_str(path));
    if (scheme != "http://") {
        const int port = get_http_port(want_https, requester);
        return format("%s://%s:%d/%s", format_arg_cstr(want_https ? "https" : "http"),
                      format_arg_str(pnp_provisioning_address(domain, requester)), format_arg_int(port),
                      format_arg_str(path));
    }
    if (want_https) {
        str host = prop(props, "host");
        const str literal = host.at(0) == '[' ? host.substr(1, host.length() - 2) : host;
        if (is_address_literal(literal) && !is_unspecified(parse_ip(literal)))
            host = pnp_provisioning_address(domain, requester);
        const int port = get_http_port(true, requester);
        if (port == 443)
            return format("https://%s/%s", format_arg_str(host), format_arg_str(path));
        return format("https://%s:%d/%s", format_arg_str(host), format_arg_int(port), format_arg_str(path));
    }
    return format("http://%s/%s", format_arg_str(prop(props, "http_host")), format_arg_str(path));
}

std::set<int> pnp_expand_accounts(int domain, const str& names, int depth)
{
    std::set<int> out;
    for (const str& name : str_split_list(names, ' ')) {
        const int account = find_account(domain, name);
        if (account == 0)
            continue;
        std::set<int> more;
        if (is_extension(account)) {
            out.insert(account);
        } else if (depth > 0 && is_hoot(account)) {
            const int row = tbl_users.get(account, col::users::id).to_int();
            if (tbl_hoots.get(row, col::hoots::record) != "trigger")
                more = pnp_expand_accounts(domain, tbl_hoots.get(row, col::hoots::ext), depth - 1);
        } else if (depth > 0 && is_hunt(account)) {
            for (const char* column : {"st1_ext", "st2_ext", "st3_ext"}) {
                const std::set<int> stage =
                    pnp_expand_accounts(domain, get_account_setting(account, str(column)), depth - 1);
                more.insert(stage.begin(), stage.end());
            }
        } else if (depth > 0 && is_acd(account)) {
            more = pnp_expand_accounts(domain, get_account_setting(account, "all_agents"), depth - 1);
        }
        out.insert(more.begin(), more.end());
    }
    return out;
}

bool pnp_in_multicast_group(int domain, int account, int n)
{
    if (account == 0 || n < 0)
        return false;
    const std::vector<int> groups = multicast_groups(domain);
    if (size_t(n) >= groups.size())
        return false;
    const int row = tbl_users.get(groups[size_t(n)], col::users::id).to_int();
    return pnp_expand_accounts(domain, tbl_hoots.get(row, col::hoots::ext), 3).count(account) > 0;
}

str pnp_multicast_paging_value(int account, int n, int kind, const str& fallback)
{
    const int domain = get_account_domain(account);
    if (!pnp_in_multicast_group(domain, account, n))
        return fallback;
    const int group = multicast_groups(domain)[size_t(n)];
    const int row = tbl_users.get(group, col::users::id).to_int();
    const str ip = tbl_hoots.get(row, col::hoots::ip);
    const int colon = ip.find_char(':');
    switch (kind) {
    case 0:
        return colon >= 0 ? ip.left(colon) : ip;
    case 1:
        return colon >= 0 ? ip.substr_from(colon + 1) : str();
    case 2:
        return ip;
    case 3:
        return ctrl_read_registry(setting::packet_size);
    case 4:
        return tbl_hoots.get(row, col::hoots::display);
    case 5:
        return get_account_name(group);
    default:
        PBX_LOG(fac_prov, 4, "PnP: unknown multicast value kind %d", format_arg_int(kind));
        return fallback;
    }
}
