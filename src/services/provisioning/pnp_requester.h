#pragma once
// Who asks for a provisioning file: the file definition again, the
// protocol check, the phone's MAC address, and credentials the request
// carries (query parameters or HTTP Basic); and the accounts a device
// provisions. Control side, ctrl_run_mutex held.
#include <map>
#include <vector>

#include "core/str.h"
#include "core/ip_address.h"
#include "pbx/provisioning/pnp_definitions.h"

struct pnp_identification {
    bool matched = false;           // a definition was found and its protocol check passed
    str template_name;              // the definition's file name
    bool needs_authentication = true;
    str mac;                        // 12 upper-case hexadecimal digits, or empty
    str match;                      // what the pattern's "?" captured
    bool digest = false;
};

// protocol: "http", "https" or "tftp". A good credential of the request
// names its account in params["curr_user"].
pnp_identification pnp_identify_requester(int domain, const str& file_name, const str& protocol,
                                          const str& user_agent, std::map<str, str>& params);
// The first run of exactly 12 hexadecimal digits (the separator, when not
// 0, skipped inside it), upper case; "" when none.
str mac_from_user_agent(const str& text, char separator);
// 12 hexadecimal digits from the start, "-" and ":" skipped; "" otherwise.
str mac_from_text(const str& text);
bool pnp_definition_matches(const pnp_file_definition& d, const str& name, const str& user_agent);
// The extensions of the device's "macs" row, ordered by name. authenticated
// false: only while one of them has an open window (which it shortens and
// which white-lists the requester).
std::vector<int> pnp_device_accounts(int domain, const str& mac, const ip_address& requester, bool authenticated,
                                     const str& user_agent);
