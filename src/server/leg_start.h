#pragma once
// The start of an outgoing call leg: command 78 (control half to server
// half) takes a free call port for the leg's Call-ID, prepares it and sends
// the INVITE or, for a multicast page, starts the RTP stream; event 83
// tells the control half which port the Call-ID got.
//
// Threads: the builders run in the control half (main or job thread,
// ctrl_run_mutex held) and touch no server-half state; the handler runs in
// the SIP timer thread with srv_run_mutex held; the handler of event 83 runs
// in the job thread with ctrl_run_mutex held. The command queue keeps its
// order, so commands the control half posts for the leg afterwards find the
// port already prepared.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"

using credential_list = std::vector<std::pair<str, str>>;  // (user, password)

// What an outgoing SIP leg carries to the server half. Texts left empty are
// not sent (except target, from, to and outbound_proxy, which always are).
struct outgoing_leg {
    int domain = 0;
    str call_id;
    str trunk;                 // row number of "trunks" as text
    str registration_call_id;  // the registration the leg rings
    str connection_id;         // "udp:3", "tcp:17", "fcm:<token>" ...
    str partner_port;          // the port of the related leg
    bool secure_media = false;
    credential_list credentials;
    str target;                // comma-separated name-addr list
    str from;
    str to;
    str outbound_proxy;
    str preferred_identity;
    str asserted_identity;
    str remote_party_id;
    str privacy;
    str charging_vector;
    str referred_by;
    str geolocation;
    str spam_score;
    str melody;
    str web_addresses;         // "<plain> <secure>", sent only with a melody
    str diversion;
    std::vector<str> history_info;
    bool follow_redirects = false;
    str codecs;
    bool codec_lock = false;
    int max_codecs = 256;
    str dtmf_mode;
    str extra_headers;         // header lines separated by line feeds
};

// Builds command 78 for a SIP leg and posts it. Control half.
void start_dialog(const outgoing_leg& leg);
// Builds the paging form of command 78 ("ip:" host ":" port [":" payload
// type] as the target) with the domain's maximum call duration, and posts
// it. Control half.
void start_paging_dialog(int domain, const str& call_id, const str& multicast_target, const str& display_name,
                         const str& codecs);

// Command 78's handler. SIP timer thread, srv_run_mutex held.
void soap_start_dialog_set(const str& value);

// Event 83: the Call-ID and the port number it got. Server half.
void out_port_assigned(const str& call_id, int port);
// Event 83's handler: the leg row of the Call-ID learns its port ("id").
// Job thread, ctrl_run_mutex held.
void on_port_assigned(const str& value);

// Replaces the whole list with (users[i], passwords[i]) for every i that
// both lists have; surplus entries of the longer list are ignored.
void set_credentials(credential_list& list, const std::vector<str>& users, const std::vector<str>& passwords);

// The entries of a target list: split at commas outside double quotes
// (backslash escapes inside them) and outside angle brackets, blanks and
// tabs around an entry cut off, empty entries dropped. Bounded by the text:
// one pass, no recursion.
std::vector<str> split_target_list(const str& text);
