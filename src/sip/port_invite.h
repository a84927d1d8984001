#pragma once
// The INVITE of a call port and the responses it sends to an INVITE: what
// they carry beyond the dialog's own headers (port_dialog.h declares the
// operations the other parts of the user agent call).
//
// SIP timer thread, srv_run_mutex held.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

struct call_port;
class sip_message;
class sdp_record;

// One vendor entry of a ring tone: the user-agent pattern (empty: any
// phone), the header kind ("call-info", "answer-mode", anything else
// Alert-Info) and the value template with "{name}" placeholders.
struct ringtone_entry {
    str user_agent;
    str kind;
    str value;
};
// The ring tones by name, each with its entries in file order. Filled from
// the ring-tone description file by the provisioning loader.
std::map<str, std::vector<ringtone_entry>>& ringtone_table();

// The port's INVITE as send_invite hands it to send_port_request, with the
// port's state advanced as for sending it.
sip_message build_invite(call_port& port);
// The response to last_invite_received as send_invite_response sends it,
// with the SDP as body when given. The RSeq of a reliable provisional
// response is taken here.
sip_message build_invite_response(call_port& port, int code, const str& reason, const sdp_record* sdp);
// Adds the ring-tone header for the tone and the phone's user-agent text;
// true when an entry of the tone applied.
bool add_ringtone_header(sip_message& message, const str& ringtone, const str& user_agent,
                         const str& web_addresses);
// Reliable provisional responses are allowed unless the port's trunk says
// "prack" "false".
bool port_allows_prack(const call_port& port);
