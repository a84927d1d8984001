#pragma once
// The outside-service links a user's settings write: the CardDAV address
// book authorised by an OAuth code, its log-out, and the OAuth codes that
// the scripts exchange themselves. Codes and tokens never reach a log.
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

// "carddav_authcode", "carddav_logout", "zoho_oauth_code",
// "google_oauth_code", "google_calendar_code".
bool is_outside_link_setting(const str& name);
// Acts on one written setting (value trimmed); other names do nothing.
void apply_outside_link_setting(int domain, int account, const str& name, const str& value);
