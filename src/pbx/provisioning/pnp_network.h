#pragma once
// Network values of a configuration file, always relative to the phone
// that asks: the system's address as the phone sees it, SIP listeners,
// outbound proxy and transport, provisioning URLs and multicast paging
// groups. Control side, ctrl_run_mutex held; no state kept.
#include <map>
#include <set>

#include "core/str.h"
#include "core/ip_address.h"

// requester: address bytes (4 or 16).
str pnp_provisioning_address(int domain, const str& requester);
// The listener of a port setting (index) that serves the requester.
ip_address sip_listener_address(int setting_index, const str& requester);
ip_address sip_listener_for_transport(const str& transport, const str& requester);
// true when a "prov_proxy" entry of the domain holds the requester.
bool pnp_transport_layer(int domain, int account, const str& requester, str& proxy_host, str& proxy_port,
                         str& transport);
str pnp_url(int domain, const std::map<str, str>& props, const str& path, bool want_https);
std::set<int> pnp_expand_accounts(int domain, const str& names, int depth);
// kind 0 address, 1 port, 2 both, 3 packet size, 4 display, 5 name.
str pnp_multicast_paging_value(int account, int n, int kind, const str& fallback);
// The n-th multicast paging group of the domain counts the account among
// its members.
bool pnp_in_multicast_group(int domain, int account, int n);
