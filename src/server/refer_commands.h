#pragma once
// The control half's commands about transfers by REFER on a call port: the
// answer to the peer's REFER (39), a NOTIFY about the transfer's progress
// (40) and a REFER of its own (56). Each names its port by number (19) or
// Call-ID (240). SIP timer thread, srv_run_mutex held.
#include "core/str.h"

// [19 port][240 Call-ID][36 CSeq][26 code, 200 when absent][51 reason].
void soap_refer_response(const str& value);
// [19 port][240 Call-ID][15 the target's response text].
void soap_refer_notify(const str& value);
// [19 port][240 Call-ID][144 the target].
void soap_send_refer(const str& value);
