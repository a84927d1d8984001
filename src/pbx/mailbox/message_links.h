#pragma once
// What a stored message gives the world outside the mailbox: a signed
// download link for its audio (the web side checks it with
// message_link_valid) and the mailbox action URL posted for it.
// Control half, ctrl_run_mutex held.
#include "core/clock.h"
#include "core/str.h"

// How long a download link plays its message.
constexpr int message_link_seconds = 1800;

// "<base>/rest/user/<address>/message/<row>/<expiry>/<signature>.wav", the
// address percent-encoded, the expiry now + 1800 s as "%d.%03d", the
// signature the SHA-256 hex of "address:app_pass:row:expiry". An owner
// without "app_pass" gets a new secret one first.
str message_download_url(int domain, int owner, int row);
// The same at a given time (tests).
str message_download_url_at(int domain, int owner, int row, time_ms now);
// Hands the message's columns and its owner's names to the action URL;
// nothing when url is empty.
void post_message_action_url(int domain, int row, const str& text, const str& url);
