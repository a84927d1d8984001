#pragma once
// Delivering one event body to the subscriptions and registrations of an
// account: a NOTIFY in the subscription's dialog (sent by the server half)
// or an HTTP POST to an application's URL; and the do-not-disturb and
// forwarding feature events that phones with feature keys show.
//
// Control half only, ctrl_run_mutex held; the HTTP answers come back on the
// same thread through the HTTP client.
#include <vector>

#include "core/str.h"
#include "net/http_headers.h"

// One body to one "registrations" row. The contact's scheme picks the way:
// "http"/"https" POST the body to the contact (Content-Type header only
// when content_type is not empty; the row is not written); "soap"/"soaps"
// get nothing; any other scheme gets a NOTIFY in the row's dialog, after
// "ct" and "body" of the row were set to what is sent. A row that no longer
// exists gets no NOTIFY. domain is the log domain of the POST.
void send_subscription_notify(int domain, int registration, const str& event, const str& content_type,
                              const str& body);

// The completion of the POSTs above: logs the status only.
void web_callback(const str& context, const str& host, const str& resource, int status, const str& body,
                  const http_headers& headers);

// The body to one row (registration not 0), or to every target of the
// account for the event: the subscriptions to it; for "message-summary"
// also the registrations chosen by the setting mwi_notify ("true": all of
// them when nobody subscribed) or by the provisioning User-Agent patterns.
// Targets are served in ascending row order, each once.
void notify_event_subscribers(int account, int registration, const str& event, const str& content_type,
                              const str& body);

struct event_notify_call {
    int account = 0;
    int registration = 0;
    str event;
    str content_type;
    str body;
};
// Tests: with recording on, the calls of notify_event_subscribers so far,
// oldest first. Off in the server, where nothing would empty it.
extern bool event_notify_recording;
extern std::vector<event_notify_call> event_notify_calls;

// The feature-event bodies the flags ask for (do-not-disturb, forward
// always, on busy, on no answer), one body alone or several as one
// multipart/mixed body, to the row or (registration 0) to every
// subscriber; then the account's do-not-disturb state to its web clients.
// Extensions only: any other account gets nothing.
void send_feature_event(int account, bool dnd, bool cfa, bool cfb, bool cfn, int registration);

// The single bodies (tests and the multipart builder): device is the
// account's address.
str do_not_disturb_event_body(const str& device, bool on);
str forwarding_event_body(const str& device, const char* type, const str& forward_to, const str* ring_count);
