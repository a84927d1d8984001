#pragma once
// The control half's side of the command bridge: what it hands to the
// server half and how the server half's events reach it.
//
// Placeholder until the command bridge exists (SEAMS.md): nothing is queued
// or delivered. A posted setting goes straight into the server half's copy
// (server/settings.h); the posts are counted, so that callers and their
// tests see what went across.
#include <cstdint>

#include "core/str.h"

// Command 60: one setting (name and text) for the server half's copy.
// Thread-safe, order preserved.
void post_setting(const str& name, const str& text);
// Command 77: a domain's log settings text for its SIP log filter.
void set_sip_filter(int domain_row, const str& text);
// Hands the queued commands to the SIP timer thread; cheap when nothing is
// queued. Called at the top of every pass of the main loop and the job loop.
void nastel_flush();
// Handles one server-half event on the control side (job thread, under
// ctrl_run_mutex).
void dispatch_srv_events(const str& event);

// What the placeholder keeps: the number of settings posted, and the last
// one; and the number of log filters posted.
extern int64_t srv_posted_setting_count;
extern str srv_last_posted_name;
extern str srv_last_posted_text;
extern int64_t srv_posted_filter_count;
