#pragma once
// What the connection server asks of phone provisioning: which file of the
// provisioning definitions a request names, who asks for it, the accounts of
// a MAC address, the generated file, the device identification of TFTP and
// FTP requests and the list of newly seen devices.
//
// Placeholders until phone provisioning exists (SEAMS.md): no definition is
// read, so nothing matches unless a stand-in definition is set
// (pnp_stand_in, for tests): a file name of the stand-in's prefix, 12
// hexadecimal digits and its suffix; its template text is the file.
//
// Control half, ctrl_run_mutex held.
#include <map>
#include <set>
#include <vector>

#include "core/str.h"
#include "net/ip_address.h"

struct pnp_identification {
    bool matched = false;
    str template_name;
    bool needs_authentication = true;
    str mac;          // 12 upper-case hexadecimal digits, or empty
    str match;        // what the definition's pattern captured
    bool digest = false;
};

// Whether the path names a provisioning file of the host's domain for that
// user agent; file_name gets the matched file's name.
bool pnp_request(const str& host, const str& path, const str& user_agent, str& file_name);
// The requester of a file (definition, MAC address). A credential check it
// makes of its own stores the account in params["curr_user"].
pnp_identification pnp_identify_requester(int domain, const str& file_name, const str& scheme, const str& user_agent,
                                          std::map<str, str>& params);
// The extensions of the device's "macs" row, by name: all with
// include_all; else all when one of them has an open plug-and-play window
// (which white-lists the peer), none otherwise. With domain not 0 only a
// row of that domain counts.
std::vector<int> pnp_accounts_for_mac(int domain, const str& mac, const ip_address& peer, bool include_all,
                                      const str& user_agent);
// The generated file; empty when it cannot be made.
str pnp_load_file(int domain, int account, const std::vector<int>& accounts, const str& template_name,
                  std::map<str, str>& params);
// The first run of exactly 12 hexadecimal digits (pairs joined by the
// separator when it is not 0), upper case without separators; "" when none.
str pnp_extract_mac(const str& text, char separator);
// The template expanded; secret_ranges get (position, length) of the
// secret values written.
str pnp_expand_template(int domain, const str& template_name, const str& file_name, const str& encoding,
                        const std::vector<int>& accounts, std::map<str, str>& params,
                        std::vector<std::pair<int, int>>& secret_ranges);

// The lower-case user-agent words whose phones fetch from the tftp folder.
const std::set<str>& tftp_user_agents();

struct tftp_device {
    str vendor, model, version, mac, template_name, encoding;
};
// The device of a TFTP or FTP request (file name, second text: user agent
// or FTP user name); records a new MAC address.
tftp_device identify_tftp_device(const str& file_name, const str& second, const ip_address& peer);

// The list of newly seen devices.
void note_new_mac(const str& mac, const str& user_agent, const ip_address& peer);
bool find_new_mac(const str& mac, str& vendor, str& model, str& version);

// The stand-in definition of tests (see above).
struct pnp_stand_in_state {
    str prefix, suffix;          // empty prefix: no definition
    str template_name;
    str content;                 // the generated file ("" : nothing); "{mac}" is the device's MAC address
    bool digest = false;
    bool anonymous = false;
    std::set<str> open_windows;  // MAC addresses whose plug-and-play window is open
    std::set<str> user_agents;   // tftp user agents
    int loads = 0;               // pnp_load_file and pnp_expand_template calls
    std::map<str, str> last_params;
};
extern pnp_stand_in_state pnp_stand_in;
