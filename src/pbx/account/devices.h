#pragma once
// The phones around accounts: phones that register with their MAC address
// before they are provisioned, hot desking, and the credentials an account
// authenticates SIP requests with. Control half, ctrl_run_mutex held (the
// expiry timers run on the job queue, which holds it too).
#include <map>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/timer.h"

struct mac_registration {
    str user_agent;
    str call_id;
    str address;  // source address without port, IPv6 in brackets
    timeout expiry;
};

// By the MAC text exactly as the phone sent it (case kept).
extern std::map<str, mac_registration>& mac_registrations;

void arm_mac_registration_timer(mac_registration& entry, const str& mac, int seconds);
void expire_mac_registration(const str& mac);
// Asks the phone to re-read its configuration (NOTIFY with the check-sync
// event its User-Agent gets).
void resync_device_registration(const mac_registration& entry);
bool resync_phone_by_mac(const str& mac);
bool is_mac_registered(const str& mac);
// 12 hexadecimal characters (no "+") whose bytes the DHCP monitor has seen.
bool is_dhcp_known_mac(const str& mac_text);

// The account whose phones ring for the account: the one its "cfr" names in
// its domain, else itself.
int get_hot_desk_account(int account);
// The extension hot-desked at the account named, 0 when none.
int find_hot_desk_user(int domain, const str& name);

using credential_pairs = std::vector<std::pair<str, str>>;
// (user, SIP password); the web password only for an account without SIP
// password whose domain allows it ("web_pass_sip") and that passes the
// password policy; then (MAC, phone password) per assigned phone.
void get_account_credentials(int account, const str& user, credential_pairs& out);
// (user, a fresh random password nobody knows): what a request naming a
// missing account is challenged against, so that it is answered as one for
// an existing account with a wrong password and a scan learns nothing.
void get_unknowable_credentials(const str& user, credential_pairs& out);
