#pragma once
// The bound on new SIP dialogs per source. A client that opens dialogs
// (INVITE or SUBSCRIBE without a To tag, REGISTER) under ever new Call-IDs
// thousands of times a second costs the server half a parse and a
// challenge for each; whoever sends them, white-listed sources included,
// no phone needs more than setting sip_new_dialog_rate of them a second
// (bursts of twice that pass). Beyond it the source's new dialogs are
// dropped without an answer until it slows down below the rate again, with
// one log line each time that begins; requests of dialogs it already has
// (a Call-ID among its last few, such as a challenged request sent again
// with its answer, or a retransmission) and every other source pass.
//
// A source is an address with its port: phones behind one NAT address are
// sources of their own.
//
// Main thread of the control half (the SIP intake), ctrl_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"
#include "core/ip_address.h"

// Sources kept at most (the oldest by key give way).
constexpr int dialog_flood_max_sources = 20000;

// Whether the SIP message from the source may go on; false when it opens a
// new dialog beyond the source's bound (the caller drops it). Anything but
// a new dialog is always true, and so is everything while the setting is
// 0 or not a number.
bool new_dialog_allowed(const str& message, const ip_address& source, time_ns now);

// New dialogs dropped since start.
extern int64_t dropped_new_dialogs;
// Sources kept, and forgetting all of them (tests).
int dialog_flood_sources();
void clear_dialog_flood_sources();
