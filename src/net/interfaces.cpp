#include "net/interfaces.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "net/dns_servers.h"
#include "net/network_flags.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

std::map<str, str> interface_addresses;
std::map<str, str> interface_netmasks;
std::set<str> interface_macs;
str public_ip;
std::vector<route_entry> routing_list;
std::map<str, str> local_address_cache;
// Moved on, under the mutex, by every change of the routing list or the
// cache, which are all the answers of get_ip_adr and get_ip_replacement
// depend on (0 is never a generation).
std::atomic<uint64_t> answers_generation{1};

void note_answers_changed_nolock()
{
    answers_generation.fetch_add(1, std::memory_order_release);
}

// A destination's answer kept in the cache; the mutex is held.
void cache_local_address_nolock(const str& destination, const str& local)
{
    const auto [place, added] = local_address_cache.try_emplace(destination, local);
    if (!added) {
        if (place->second == local)
            return;
        place->second = local;
    }
    note_answers_changed_nolock();
}

const str blank_separators(" \t\r\n");

str dotted(const sockaddr& address)
{
    const sockaddr_in* a = reinterpret_cast<const sockaddr_in*>(&address);
    return ip_to_string(str(reinterpret_cast<const unsigned char*>(&a->sin_addr), 4), false);
}

void copy_name(ifreq& request, const str& name)
{
    std::memset(&request, 0, sizeof request);
    const int n = name.length() < IFNAMSIZ - 1 ? name.length() : IFNAMSIZ - 1;
    std::memcpy(request.ifr_name, name.data(), size_t(n));
}

bool is_wildcard(const str& bytes)
{
    return bytes == ipv4_any || bytes == ipv6_any;
}

str and_bytes(const str& a, const str& b)
{
    return a & b;
}

// "public" (any case) is the public address, read once from
// "publicip.txt" while none is known; anything else an address text.
str resolve_route_address(const str& word)
{
    if (word.equals_nocase("public")) {
        if (public_ip.is_empty())
            public_ip = parse_ip(read_file(str("publicip.txt"), true));
        return public_ip;
    }
    return parse_ip(word);
}

bool route_matches(const route_entry& entry, const str& destination)
{
    if (entry.net == ipv4_any && entry.mask == ipv4_any)
        return destination.length() == 4;
    if (destination.length() != entry.net.length())
        return false;
    return and_bytes(destination, entry.mask) == entry.net;
}

// The first matching entry's local address, cached; empty when none
// matches. The caller holds the mutex.
bool find_route_nolock(const str& destination, str& local)
{
    for (const route_entry& entry : routing_list) {
        if (route_matches(entry, destination)) {
            local = entry.local;
            if (!local.is_empty())
                cache_local_address_nolock(destination, local);
            return true;
        }
    }
    return false;
}

str ask_system_route(const str& destination)
{
    const bool ipv6 = destination.length() == 16;
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return str();
    str local;
    if (ipv6) {
        sockaddr_in6 to;
        ip_address(destination, 5060).to_sockaddr_in6(to);
        sockaddr_in6 me = {};
        socklen_t length = sizeof me;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&me), &length) == 0)
            local = str(reinterpret_cast<const unsigned char*>(&me.sin6_addr), 16);
    } else {
        sockaddr_in to;
        ip_address(destination.left(4), 5060).to_sockaddr_in(to);
        sockaddr_in me = {};
        socklen_t length = sizeof me;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&me), &length) == 0)
            local = str(reinterpret_cast<const unsigned char*>(&me.sin_addr), 4);
    }
    ::close(fd);
    return local;
}

} // namespace

bool is_listed_mac(const unsigned char mac[6])
{
    if (mac[0] != 0)
        return true;
    return !((mac[1] == 0x00 && mac[2] == 0x00) || (mac[1] == 0x1a && mac[2] == 0x1b) ||
             (mac[1] == 0x2a && mac[2] == 0x2b));
}

std::vector<route_entry> parse_routing_list(const str& text)
{
    std::vector<route_entry> entries;
    for (int i = 0;; i++) {
        const str raw = text.field(i, ' ');
        if (raw.is_empty())
            break;
        const str word = raw.to_lower();
        if (word == "private") {
            for (const auto& [name, address] : interface_addresses) {
                const str bytes = parse_ip(address);
                auto mask = interface_netmasks.find(name);
                if (!is_private_ip(bytes) || mask == interface_netmasks.end())
                    continue;
                const str mask_bytes = parse_ip(mask->second);
                entries.push_back(route_entry{and_bytes(bytes, mask_bytes), mask_bytes, bytes});
            }
        } else if (word == "public") {
            const str local = resolve_route_address(word);
            if (!is_wildcard(local))
                entries.push_back(route_entry{ipv4_any, ipv4_any, local});
        } else if (!word.field(2, '/').is_empty()) {
            const str net = parse_ip(word.field(0, '/'));
            const str mask = parse_ip(word.field(1, '/'));
            const str local = resolve_route_address(word.field(2, '/'));
            if (!is_wildcard(local))
                entries.push_back(route_entry{and_bytes(net, mask), mask, local});
        } else {
            const str local = parse_ip(word.field(0, '/'));
            if (!is_wildcard(local))
                entries.push_back(route_entry{ipv4_any, ipv4_any, local});
        }
    }
    return entries;
}

void init_explicit_routing()
{
    ctrl_run_mutex.must_own("init_explicit_routing", 1);
    network_config_mutex.must_own("init_explicit_routing", 2);
    routing_list = parse_routing_list(ctrl_read_registry(setting::ip_routing_list));
    note_answers_changed_nolock();
}

void update_ip_routing_list(const str& text)
{
    network_config_mutex.lock("update_ip_routing_list", 1);
    routing_list.clear();
    local_address_cache.clear();
    if (!text.is_empty())
        routing_list = parse_routing_list(text);
    note_answers_changed_nolock();
    network_config_mutex.unlock("update_ip_routing_list", 2);
}

void init_ip()
{
    network_config_mutex.lock("init_ip", 1);
    interface_macs.clear();
    str devices = read_file(str("/proc/net/dev"), true);
    while (!devices.is_empty()) {
        const str line = devices.pop_line();
        const int colon = line.find_char(':');
        if (colon < 0)
            continue;
        const str name = line.left(colon).trim(blank_separators);
        if (name.is_empty())
            continue;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            PBX_LOG(fac_general, 1, "Unable to open device %s:", format_arg_str(name));
            continue;
        }
        ifreq request;
        copy_name(request, name);
        if (ioctl(fd, SIOCGIFHWADDR, &request) == 0) {
            const unsigned char* mac = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
            static const unsigned char zero[6] = {0, 0, 0, 0, 0, 0};
            if (std::memcmp(mac, zero, 6) != 0 && is_listed_mac(mac))
                interface_macs.insert(str(mac, 6));
        }
        copy_name(request, name);
        if (ioctl(fd, SIOCGIFADDR, &request) == 0) {
            const str address = dotted(request.ifr_addr);
            copy_name(request, name);
            if (ioctl(fd, SIOCGIFNETMASK, &request) == 0) {
                const str netmask = dotted(request.ifr_netmask);
                interface_addresses[name] = address;
                interface_netmasks[name] = netmask;
                PBX_LOG(fac_general, 7, "Found Interface %s with IP %s/%s", format_arg_str(name),
                        format_arg_str(address), format_arg_str(netmask));
            }
        }
        ::close(fd);
    }
    init_explicit_routing();
    update_resolv_conf();
    add_fallback_dns_servers();
    network_config_mutex.unlock("init_ip", 2);
}

std::map<str, str> get_system_ip_addresses()
{
    init_ip();
    network_config_mutex.lock("get_system_ip_addresses", 1);
    std::map<str, str> copy = interface_addresses;
    network_config_mutex.unlock("get_system_ip_addresses", 2);
    return copy;
}

str get_mac_info()
{
    network_config_mutex.lock("get_mac_info", 1);
    str out;
    for (const str& mac : interface_macs) {
        if (!out.is_empty())
            out.append_char(' ');
        out.append(hex_encode(mac, true));
    }
    network_config_mutex.unlock("get_mac_info", 2);
    return out;
}

bool set_public_ip(const str& address_bytes)
{
    ctrl_run_mutex.must_own("set_public_ip", 1);
    network_config_mutex.lock("set_public_ip", 2);
    const bool changed = address_bytes != public_ip;
    if (changed) {
        public_ip = address_bytes;
        write_file(ip_to_string(address_bytes, true), str("publicip.txt"));
    }
    network_config_mutex.unlock("set_public_ip", 3);
    if (changed)
        update_ip_routing_list(ctrl_read_registry(setting::ip_routing_list));
    return changed;
}

str get_ip_adr(const str& destination)
{
    network_config_mutex.lock("get_ip_adr", 1);
    auto cached = local_address_cache.find(destination);
    if (cached != local_address_cache.end()) {
        str local = cached->second;
        network_config_mutex.unlock("get_ip_adr", 2);
        return local;
    }
    str local;
    if (find_route_nolock(destination, local)) {
        network_config_mutex.unlock("get_ip_adr", 3);
        return local;
    }
    network_config_mutex.unlock("get_ip_adr", 4);
    local = ask_system_route(destination);
    if (local.is_empty())
        return local;
    network_config_mutex.lock("get_ip_adr", 5);
    cache_local_address_nolock(destination, local);
    network_config_mutex.unlock("get_ip_adr", 6);
    return local;
}

str get_ip_replacement(const str& destination, const ip_address& socket_address)
{
    if (destination.is_empty() || is_wildcard(destination))
        return socket_address.ip;
    network_config_mutex.lock("get_ip_replacement", 1);
    str local;
    auto cached = local_address_cache.find(destination);
    if (cached != local_address_cache.end())
        local = cached->second;
    else if (!find_route_nolock(destination, local))
        local = socket_address.ip;
    network_config_mutex.unlock("get_ip_replacement", 2);
    return local;
}

void reset_ip_adr_cache()
{
    network_config_mutex.lock("reset_ip_adr_cache", 1);
    local_address_cache.clear();
    note_answers_changed_nolock();
    network_config_mutex.unlock("reset_ip_adr_cache", 2);
}

uint64_t local_address_generation()
{
    return answers_generation.load(std::memory_order_acquire);
}

size_t local_address_cache_size()
{
    return local_address_cache.size();
}

std::vector<route_entry> get_routing_list()
{
    network_config_mutex.lock("get_routing_list", 1);
    std::vector<route_entry> copy = routing_list;
    network_config_mutex.unlock("get_routing_list", 2);
    return copy;
}

void set_interfaces_for_test(const std::map<str, str>& addresses, const std::map<str, str>& netmasks)
{
    network_config_mutex.lock("set_interfaces_for_test", 1);
    interface_addresses = addresses;
    interface_netmasks = netmasks;
    network_config_mutex.unlock("set_interfaces_for_test", 2);
}

str get_mac_from_arp(const str& address_bytes)
{
    const str wanted = ip_to_string(address_bytes, false);
    str table = read_file(str("/proc/net/arp"), true);
    while (!table.is_empty()) {
        const str line = table.pop_line();
        if (line.word(0, blank_separators) != wanted)
            continue;
        const str mac = line.word(3, blank_separators);
        if (mac.length() != 17)
            continue;
        str out;
        bool good = true;
        for (int i = 0; i < 6 && good; i++) {
            const str pair = mac.substr(3 * i, 2);
            good = pair.hex_value() != 0 || pair == "00";
            good = good && (i == 5 || mac.at(3 * i + 2) == ':');
            out.append(pair);
        }
        if (good)
            return out.to_upper();
    }
    return str();
}

bool get_interface_address(const str& name, str& address, str& netmask, bool verbose)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (verbose)
            PBX_LOG(fac_general, 3, "Warning: socket() returned %d while trying to get IP address for interface %s",
                    format_arg_int(fd), format_arg_str(name));
        return false;
    }
    ifreq request;
    copy_name(request, name);
    const int result = ioctl(fd, SIOCGIFADDR, &request);
    if (result == 0)
        address = dotted(request.ifr_addr);
    copy_name(request, name);
    if (ioctl(fd, SIOCGIFNETMASK, &request) == 0)
        netmask = dotted(request.ifr_netmask);
    ::close(fd);
    if (address.is_empty()) {
        if (verbose)
            PBX_LOG(fac_general, 3, "Warning: ioctl() returned %d while trying to get IP address for interface %s",
                    format_arg_int(result), format_arg_str(name));
        return false;
    }
    return true;
}

int get_interface_index(const str& name)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    ifreq request;
    copy_name(request, name);
    const int result = ioctl(fd, SIOCGIFINDEX, &request);
    ::close(fd);
    return result == 0 ? request.ifr_ifindex : 0;
}
