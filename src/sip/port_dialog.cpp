// Placeholders; see port_dialog.h and SEAMS.md.
#include "sip/port_dialog.h"

#include "sip/message.h"

// --- The dialog, sending and route sets

// --- INVITE, SDP offer and answer, SRTP keys

// --- Requests and responses received, REFER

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
