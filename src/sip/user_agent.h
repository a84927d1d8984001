#pragma once
// The server half's SIP user agent: the dialogs of the call ports and the
// registrations it keeps.
//
// Placeholder until the user agent exists (SEAMS.md): no dialog and no
// registration is kept; hang-ups are counted.
#include <cstdint>

#include "core/str.h"

// Ends the dialog of a call port by BYE, CANCEL or a final response as its
// state requires; reason is the end-reason word ("bye", "resource", ...).
void send_hangup(int port, const str& reason);
extern int64_t hangups_sent;
extern str last_hangup_reason;

// Empties the registration map and its index by transport address.
void clear_srv_registrations();
