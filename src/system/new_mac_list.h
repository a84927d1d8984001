#pragma once
// The devices seen on the network (DHCP requests, plug-and-play
// subscriptions, provisioning requests over HTTP and TFTP), at most 256,
// kept while the setting "list_new_macs" is not "false".
//
// Placeholder until the list is kept (SEAMS.md): nothing fills it, so it is
// empty unless a test adds entries. Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

struct new_mac_entry {
    str ip;                  // raw address bytes
    str hostname, vci, vendor, model, version;
};

// By the 6 raw MAC bytes, so walked in ascending MAC order.
std::map<str, new_mac_entry>& new_mac_list();
