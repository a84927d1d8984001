#pragma once
// Mobile apps that must be woken before they can take a call. An INVITE
// sent toward "fcm:<token>" is not sent: the control half keeps it here,
// under its call port, and asks the push relay to wake the app; when the
// app connects, the browser gateway finds the call by Call-ID and sends the
// held INVITE. A CANCEL ends the wait and tells the relay; otherwise the
// held call expires after 60 seconds.
//
// Control half only (job thread and the gateway in the main thread), under
// ctrl_run_mutex; the expiry runs on the job queue.
#include <map>

#include "core/str.h"
#include "core/timer.h"

struct fcm_call {
    int domain = 0;
    int port = 0;
    str packet;       // the held INVITE, tagged pieces
    str rtp_port;
    timeout expiry;
    str call_id;
};

extern std::map<int, fcm_call>& fcm_calls;

// The held call's life, in seconds.
constexpr int fcm_call_seconds = 60;

// What event 58 does for an "fcm:<token>" connection text: method is the
// packet's (its start line), number, name and call_id come from the event.
void wake_app_for_packet(int domain, int port, const str& token, const str& pieces, const str& rtp_port,
                         const str& call_id, const str& number, const str& name);
void expire_fcm_call(int port);
// One push request to the relay (setting push_url, else its built-in
// address); nothing for an empty token. The token is logged only as a
// fingerprint.
void push_app_wakeup(int domain, const str& token, const str& message, const str& call_id, const str& number,
                     const str& name);
// The first 8 hexadecimal digits of the token's SHA-256.
str token_fingerprint(const str& token);
// The relay's address when push_url is empty.
extern const char* const default_push_url;
// The installation's code for the relay: kept in "push_code" in the working
// folder, made from the secure random source at first use.
str push_installation_code();
