#pragma once
// Requests of the control half to the server half about its own state.
#include <cstdint>

#include "core/str.h"

// Posts command 49: the server half drops its calls, registrations,
// transactions and trunks (after the control half emptied its call tables).
void reset_srv();
// Handler of command 49. Settings, domain aliases, the DNS state and the
// call port objects stay.
void soap_reset(const str& value);

// Posts the refresh of all trunk registrations (placeholder, SEAMS.md:
// counted, nothing is posted).
void refresh_trunk_registrations();
extern int64_t trunk_refresh_requests;

// Command 81: answers the plug-and-play subscription of the phone with that
// MAC (hex text) with the provisioning URL; contact is passed on
// (placeholder, SEAMS.md: counted, nothing is posted).
void end_subscription(const str& mac_hex, const str& url, bool contact);
extern int64_t end_subscription_requests;
extern str end_subscription_last_url;
