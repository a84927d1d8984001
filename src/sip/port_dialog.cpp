// Placeholders; see port_dialog.h and SEAMS.md.
#include "sip/port_dialog.h"

#include "sip/message.h"

// --- The dialog, sending and route sets

// --- INVITE, SDP offer and answer, SRTP keys

// --- Requests and responses received, REFER

bool process_sdp(call_port&, const sip_message&)
{
    return true;
}
bool is_own_request(call_port&, const sip_message&)
{
    return false;
}
void clear_last_request_sent(call_port&) {}
void answer_refer(call_port&, int, int, const str&) {}
void notify_refer(call_port&, const str&) {}
void send_port_refer(call_port&, const str&) {}

// --- Digest authentication, caller-ID update, quality report

bool authenticate_port_request(call_port&, sip_message&)
{
    return false;
}
str port_authorization(call_port&, const str&, const str&)
{
    return str();
}
str cid_update_method(const str&)
{
    return "update";
}
void reset_quality_metrics(call_port&) {}
void measure_disconnect_delay(call_port&) {}
