#pragma once
// Requests of the control half to the server half about its own state.
//
// Placeholder until the command bridge exists (SEAMS.md): nothing is posted;
// the requests are counted for tests.
#include <cstdint>

#include "core/str.h"

// Posts the refresh of all trunk registrations.
void refresh_trunk_registrations();
// Posts the reset command: the server half drops its call state.
void reset_srv();

extern int64_t trunk_refresh_requests;
extern int64_t srv_reset_requests;


// Command 81: answers the plug-and-play subscription of the phone with that
// MAC (hex text) with the provisioning URL; contact is passed on.
void end_subscription(const str& mac_hex, const str& url, bool contact);

extern int64_t end_subscription_requests;
extern str end_subscription_last_url;
