#pragma once
// Phones seen on the network before an administrator assigned them: one
// entry per hardware address, fed by overheard DHCP requests and by phones'
// provisioning requests, so the web interface can list the new phones.
// Entries expire (DHCP: after the lease time, others after 7 days); every
// change is pushed to the browsers over their WebSocket connections
// (through the hook browser_notice).
//
// Control half only: used under ctrl_run_mutex.
#include <map>

#include "core/str.h"
#include "core/timer.h"
#include "core/ip_address.h"

class mac_lease {
public:
    str mac;       // hardware address bytes (the key)
    str ip;        // address bytes of the phone
    str hostname;  // DHCP option 12
    str vci;       // DHCP option 60, or the product class of option 125
    str vendor;
    str model;
    str version;
    str url;       // provisioning URL template
    bool identified = false;
    bool notify = false;
    bool contact = false;
    timeout expiry;
};

// At most this many entries; new phones are not added beyond it.
constexpr size_t mac_leases_max = 256;

// The entries by MAC bytes.
extern std::map<str, mac_lease>& mac_leases;

// One datagram of the DHCP monitor socket (no address filter).
void dhcp_handle_packet(const str& data);
// A plug-and-play SIP subscription (phone address text, MAC as 12 hex
// digits, what the phone announced); answered with the provisioning URL the
// script gives, through the server half (hook phone_subscription_answer).
void lease_from_sip_subscription(const str& address_text, const str& mac_hex, const str& vendor, const str& model,
                                 const str& version);
// A TFTP request for a file; response and encoding come from the script.
void lease_from_tftp_request(const str& file_name, const str& second, const ip_address& client, str& mac_hex,
                             str& response, str& encoding);
// An HTTP provisioning request from a phone whose MAC (12 hex digits) is not
// yet known.
void lease_from_http_request(const str& mac_hex, const str& user_agent, const ip_address& client);
bool is_mac_leased(const str& mac);
// Vendor, model and version of the entry of the MAC (hex text).
bool get_mac_lease_model(const str& mac_hex, str& vendor, str& model, str& version);
// Removes the entry of the MAC bytes and notifies the browsers (the expiry
// job, and the assignment of a MAC to an account).
void expire_mac_lease(const str& mac);
// "{"prov":"true"}" to every WebSocket connection (hook browser_notice).
void notify_mac_lease_change();
// MAC bytes as upper-case hex pairs joined by ":".
str mac_to_colon_text(const str& mac);
