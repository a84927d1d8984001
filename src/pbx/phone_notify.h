#pragma once
// Telling a registered phone something: the event text the check-sync
// script picks for it, and the NOTIFY (or HTTP POST) that carries the event.
// Placeholders until the script host and the subscription sender exist
// (SEAMS.md): the script answers nothing and the sends are only recorded.
#include <vector>

#include "core/str.h"

// The event to send to a phone with this User-Agent; empty when the script
// is missing or fails.
str js_check_sync(const str& user_agent, bool reboot);
// Sends the event in the registration's dialog (an HTTP POST for an "http"
// or "https" contact; "soap" and "soaps" contacts get nothing).
void send_subscription_notify(int registration, const str& event, const str& content_type, const str& body);

// Sends one event body to the subscriptions of the account: to the one
// "registrations" row given, or with 0 to every subscriber of the event.
// Placeholder until the subscription sender exists (SEAMS.md): the call is
// recorded (event_notify_seam) and nothing is sent.
void notify_event_subscribers(int account, int registration, const str& event, const str& content_type,
                              const str& body);

struct event_notify_sent {
    int account = 0;
    int registration = 0;
    str event;
    str content_type;
    str body;
};
// Tests: the calls so far, oldest first.
extern std::vector<event_notify_sent> event_notify_seam;

struct phone_notify_sent {
    int registration = 0;
    str event;
};
// Tests: the sends so far, oldest first.
extern std::vector<phone_notify_sent> phone_notify_seam;
