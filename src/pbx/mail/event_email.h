#pragma once
// System event notices to the administrators by e-mail and SMS, at most
// `email_rate_limit` per event type and hour, and the plain-text mail they
// and other callers send. Control half, ctrl_run_mutex held; the counter
// map lives in memory only and has no lock of its own.
#include <cstdint>
#include <map>

#include "core/clock.h"
#include "core/str.h"

class http_headers;

// Sends the notice of the event type whose setting has index event to the
// system's notification and SMS lists and to the administrators: the
// system's, the domain's when domain is above 0, every administrator when
// domain is negative. attachment, when not empty, goes as "att.txt".
void send_event_email(int domain, int event, const str& subject, const str& body, const str& attachment);
// A plain-text mail from the system sender to each ';'-separated address:
// the body wrapped at 72 columns, or unwrapped with the attachment.
void send_text_email(const str& addresses, const str& subject, const str& body, const str& attachment);

// Reports the extension's status (built in pbx/notify/extension_status.cpp):
// the user-state event always; the mail when send_email is set, the account
// has an address and its "email_status" is not "false" (force: even then;
// only the registration code forces); the SMS copy by "email_status"; and
// the JSON post to `extension_status_url`.
void send_extension_status(int account, bool send_email, bool force);
// The completion of that post: the answer is not used.
void ignore_status_post_response(const str& context, const str& host, const str& resource, int status,
                                 const str& body, const http_headers& headers);

// The hourly window of one event type.
struct event_email_window {
    int64_t count = 0;
    time_ns start;
};
extern std::map<str, event_email_window> event_email_counter;
// Tests: the clock of the windows; nullptr restores monotonic_now.
void set_event_email_clock(time_ns (*clock)());
