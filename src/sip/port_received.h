#pragma once
// What a call port does with the requests and responses that reach it
// (handle_port_request and handle_port_response, sip/user_agent.h): the
// method handlers, the transfer by REFER, and the reports that tell the
// administrator about calls ended by a media problem. port_dialog.h
// declares what the other parts of the user agent call.
//
// SIP timer thread, srv_run_mutex held.
#include <cstdint>

#include "core/str.h"

struct call_port;
class sip_message;

// In-dialog requests once the port's state is set.
void port_reinvite(call_port& port, sip_message& request);
void port_cancel(call_port& port, sip_message& request);
void port_bye(call_port& port, sip_message& request);
void port_info(call_port& port, sip_message& request);
void port_refer(call_port& port, sip_message& request);
void port_prack(call_port& port, sip_message& request);
void port_update(call_port& port, sip_message& request);
void port_options(call_port& port, sip_message& request);
void port_notify(call_port& port, sip_message& request);

// Responses to the port's INVITE.
void port_invite_response(call_port& port, sip_message& response);
// The RAck that acknowledges a reliable provisional response (RFC 3262):
// "<RSeq> <CSeq number> <method>", or "" for any other response, one
// without a usable RSeq included. One PRACK per response, however often
// its Require names the option.
str reliable_rack(const sip_message& response);

// The type text of local_sdp by the offer/answer state: "offer" after our
// own offer, "answer" after our answer, "" otherwise.
void set_local_sdp_type(call_port& port);

// Whether the request asks to be answered at once (Alert-Info, Call-Info
// or Answer-Mode).
bool auto_answer_requested(const sip_message& request);
// Whether the Privacy header names "id".
bool privacy_requested(const sip_message& request);
// The key number of a dtmf-relay "Signal=" value: digits as they are, "*"
// 10, "#" 11, "A" to "D" 12 to 15, anything else 16.
int info_dtmf_signal(const str& value);

// The body of a transfer-progress NOTIFY: the status line of the target's
// response; empty when the text holds no status line.
str refer_sipfrag(const str& response_text);
// The NOTIFY that reports a transfer's progress (Event "refer", a
// "message/sipfrag" body, Subscription-State "active" until the final
// status) into out; false when the text holds no status line.
bool build_refer_notify(const call_port& port, const str& response_text, sip_message& out);
// The REFER of the control half's own transfer.
void build_port_refer(const call_port& port, const str& target, sip_message& out);

// The administrator e-mails of a call ended by a media problem: a BYE after
// the other leg got no RTP for elapsed_ms, and a failed media audit.
// A BYE is reported when the other leg's last RTP lies more than 5 s and
// less than 5 min back (a longer silence is no longer this call's doing).
inline bool bye_report_due(int64_t elapsed_ms)
{
    return elapsed_ms > 5000 && elapsed_ms <= 299999;
}
void send_bye_report(call_port& port, call_port& other, int64_t elapsed_ms);
void send_media_timeout_report(call_port& port);
