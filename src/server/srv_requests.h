#pragma once
// Requests of the control half to the server half about its own state.
#include <cstdint>

#include "core/str.h"
// The trunk commands (refresh_trunk_registrations among them) live there.
#include "server/srv_trunks.h"

// Posts command 49: the server half drops its calls, registrations,
// transactions and trunks (after the control half emptied its call tables).
void reset_srv();
// Handler of command 49. Settings, domain aliases, the DNS state and the
// call port objects stay.
void soap_reset(const str& value);

// Command 81 [71 MAC][151 URL][34 to-contact flag]: the server half answers
// the plug-and-play subscription of the phone with that MAC (hex text) and
// ends it with a NOTIFY carrying the provisioning URL. The count and the
// last URL are kept for diagnostics and tests.
void end_subscription(const str& mac_hex, const str& url, bool contact);
void soap_end_subscription(const str& value);
// The answer to a phone's plug-and-play subscription: the URL template with
// {ip} (the system's address toward the phone, address bytes phone_ip),
// {mac}, {http} and {https} (that address with the HTTP or HTTPS listener's
// port unless it is 80 or 443), then end_subscription with it.
void answer_phone_subscription(const str& mac_hex, const str& url_template, const str& phone_ip, bool contact);
extern int64_t end_subscription_requests;
extern str end_subscription_last_url;
