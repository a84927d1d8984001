#pragma once
// Small helpers that the legs and calls of the control half share.
#include "core/str.h"

// A packet-capture value ("pcap" of accounts and trunks) is on: "true", or
// an expiry time (seconds with milliseconds) and a text, not yet passed.
bool is_pcap_value_active(const str& value);
// A dialled number in the domain's global "+" form: digits stay, the
// separators "-", "(", ")", " ", "/" and "." go, a "+" stays only in first
// place; any other byte returns the text unchanged (a name, not a number).
str normalize_dialed_number(int domain, const str& text);
// The longest call of a domain in seconds: the system setting
// max_call_duration, replaced by the domain's "max_call_duration" when that
// is above 0. ctrl_run_mutex held.
int get_max_call_duration(int domain);
// The trunk's packet capture is on ("pcap" is "true" or a time not yet
// passed); an expired time is cleared from the row. ctrl_run_mutex held.
bool is_trunk_pcap_on(int trunk);

#include "server/dialog_requests.h"

// Appends the trunk's credential: "reg_user" (else "reg_account") and
// "reg_pass". Nothing for a missing trunk.
void get_trunk_credentials(int trunk, dialog_credentials& list);
// Posts the trunk's credentials for the dialog; nothing when the trunk text
// is empty or "0".
void send_trunk_credentials(const str& call_id, const str& trunk_text);
// Stops the music of both ports, answers both legs with 200 when answer is
// set (leg A naming port B as its peer), and joins their media.
void connect_call_ports(const str& port_a, const str& port_b, bool answer);
// The template with "$$" as "$", "$a"/"$A" the account's caller number,
// "$u"/"$U" its name, "$1" to "$3" its "param1" to "param3"; "$f"/"$F"
// makes the result the user part of the party's URI alone. Any other "$x"
// is dropped; an account of 0 or an empty value empties the whole result.
str expand_account_variables(const str& templ, int account, const str& party);
// A whole number of seconds (blanks and a leading minus allowed) becomes
// "<now + seconds as seconds.mmm> <text>"; any other text stays as it is.
str make_pcap_value(const str& text);
// An empty text becomes the local time now in the zone (format_local_time);
// a text that holds something stays as it is.
void default_local_time(str& text, const str& zone);
// The user agent matches a pattern of the setting toheader_ua ("*" at the
// end: a prefix). Answers are cached; each cache keeps at most
// toheader_ua_cache_limit user agents (a peer chooses the text), and a full
// cache is emptied before it grows again.
bool is_toheader_ua(int domain, const str& user_agent);
constexpr int toheader_ua_cache_limit = 1024;
// The system's own mobile app on iOS or Android.
bool is_app_user_agent(const str& user_agent);
// "domain %s", "rooms %s", "user %s", "acd %s" or "trunk %s" of the first
// user of the dial plan; "" when nothing uses it.
str list_dial_plan_users(int dial_plan);

class name_addr;
struct contact_lists;
class resultset;
// ring_accounts_with_pai without a P-Preferred-Identity to forward.
resultset ring_accounts(const contact_lists& contacts, int call, int calling_leg, const name_addr& from,
                        const name_addr& to, int account, bool secure, bool keep_identity);
