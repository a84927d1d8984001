#pragma once
// The DNS server list of the resolver, and its default domain.
//
// The list comes from the setting dns_server when it is not empty, else
// from the "nameserver" and "search" lines of "/etc/resolv.conf", which is
// read again at every request, so that a change of the file takes effect at
// once; when neither gives a server, init_ip adds the LLMNR groups (RFC
// 4795). Everything here is guarded by network_config_mutex
// (net/network_flags.h): the resolver asks from the server half's threads
// while the control half writes the setting.
#include <vector>

#include "core/str.h"

// Brings the list up to date from the file and returns a copy.
std::vector<str> get_dns_servers();
str get_default_domain();
// Applies a new value of dns_server: blank-separated address literals (host
// names are skipped); empty returns to the file.
void set_dns_servers(const str& servers);

// The caller holds network_config_mutex.
void add_dns_server(const str& address_bytes);
void update_resolv_conf();
// The LLMNR groups FF02::1:3 and 224.0.0.252 (by the families in use) when
// the list is empty.
void add_fallback_dns_servers();

// The file read instead of "/etc/resolv.conf" (tests).
void set_resolv_conf_path(const str& path);
