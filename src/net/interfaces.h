#pragma once
// The host's network interfaces, the routing list and the choice of the
// local address toward a destination.
//
// get_ip_adr answers which local address traffic to a destination leaves
// from: the first matching entry of the routing list (setting
// ip_routing_list), else the operating system's choice (a connected UDP
// socket, nothing sent); each answer is cached per destination until the
// routing list or the public address changes. get_ip_replacement answers
// the address a SIP message toward a destination should show.
//
// Locking: everything here is process-wide and guarded by
// network_config_mutex (net/network_flags.h), taken by the main loop, the
// job thread and the server half's threads; get_ip_adr releases it while it
// asks the operating system. Nothing else is locked while it is held.
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"
#include "core/ip_address.h"

struct route_entry {
    str net;     // address bytes, already masked
    str mask;
    str local;   // the address to announce
};

// Reads the interfaces from "/proc/net/dev" (IPv4 address, netmask and
// hardware address of each), rebuilds the routing list from the setting and
// refreshes the DNS server list. Logs "Found Interface %s with IP %s/%s".
void init_ip();
// init_ip, then a copy of the interface addresses (name to dotted text).
std::map<str, str> get_system_ip_addresses();
// The listed hardware addresses, 12 upper-case hex digits each, blank
// separated.
str get_mac_info();
// True when the public address changed (it is then written to
// "publicip.txt" and the routing list rebuilt).
bool set_public_ip(const str& address_bytes);
// The routing list from the current ip_routing_list; the cache stays. The
// caller holds network_config_mutex.
void init_explicit_routing();
// The routing list from the text (empty: none), and an empty cache.
void update_ip_routing_list(const str& text);
// Local address bytes toward the destination; empty when the system has no
// route to it.
str get_ip_adr(const str& destination);
// The address bytes to show toward the destination from a socket bound to
// socket_address.
str get_ip_replacement(const str& destination, const ip_address& socket_address);
void reset_ip_adr_cache();
// Changes whenever an answer of get_ip_adr or get_ip_replacement may (the
// routing list or the cache changed; an empty get_ip_adr answer is not
// kept, so it may change without it); never 0. Read without the lock, for
// a caller that keeps the answers it was given.
uint64_t local_address_generation();
// Read without the lock (memory report).
size_t local_address_cache_size();

// The hardware address of a neighbour from "/proc/net/arp", 12 upper-case
// hex digits; empty when not listed.
str get_mac_from_arp(const str& address_bytes);
bool get_interface_address(const str& name, str& address, str& netmask, bool verbose);
int get_interface_index(const str& name);

// The parts the tests reach: the entries a routing-list text yields, and
// whether a hardware address is listed.
std::vector<route_entry> parse_routing_list(const str& text);
bool is_listed_mac(const unsigned char mac[6]);
// A copy of the routing list.
std::vector<route_entry> get_routing_list();
// Replaces the interface table (tests): names to address and netmask texts.
void set_interfaces_for_test(const std::map<str, str>& addresses, const std::map<str, str>& netmasks);
