#pragma once
// Small provisioning operations other parts of the system call: the
// provisioning window of a device, white-listing a provisioned phone's
// address, the message-waiting User-Agent test and two counts of the
// memory report. Control side, ctrl_run_mutex held.
#include <cstddef>

#include "core/str.h"
#include "core/ip_address.h"

// Whether an extension of the "macs" row's "user" list has an open window.
bool pnp_device_window_open(int mac_row);
// White-lists the address (with its port) on the HTTP, UDP and TCP
// automatic lists for pnp_after minutes, unless it is listed already.
void pnp_whitelist_address(const ip_address& address, const str& comment);
// Whether a message-waiting pattern of the domain (of the system when the
// domain has none) is found in the User-Agent.
bool pnp_mwi_notify_matches(int domain, const str& user_agent);
size_t pnp_definition_count();
size_t pnp_user_agent_prefix_count();
size_t pnp_mwi_notify_count();
// Whether the window end stored in "pnp_open" (16 hex digits) is now or
// later, to the nearest second.
bool pnp_window_is_open(const str& pnp_open);
