#pragma once
// Scheduled conferences: the "schedules" rows that book a room for a time
// span with a moderator PIN and a participant PIN of their own, the people
// invited and the numbers called in at the start. The row number is the
// schedule's identity (links, wake-up references, the recording's name).
//
// PINs come from the secure random source and are never one that a
// schedule of the same room already uses (as either PIN) nor the
// schedule's other PIN: two equal PINs would let a participant in as the
// moderator, or into another booking. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// UTC seconds of the date ("month/day/year", empty: today) and time
// ("h:mm[:ss]", "PM"/"P" and "AM"/"A" suffixes, 12:30 PM being 12:30 and
// 12:30 AM 00:30) in the zone; 0 when the text is no valid time.
uint64_t parse_conference_time(const str& zone, const str& date, const str& time);
// The length of the PINs of a room's schedules from the room's "length":
// 6 when it is 3 or less (also empty), at most 32.
int conference_pin_length(const str& length_text);
// A PIN of length digits that no schedule of the room (its account number
// as text) uses and that differs from avoid; "" after 20 draws that all
// collided.
str new_conference_pin(int length, const str& room, const str& avoid);
// Whether a schedule of the room (its account number as text) uses the PIN
// as either of its PINs.
bool conference_pin_in_use(const str& room, const str& pin);
// One "conf_join" wake-up element of the moderator per blank-separated
// number (trimmed, in the moderator's domain's dialled form), due at start
// (seconds), referring to the schedule.
void add_conference_call_outs(int schedule, int moderator, uint64_t start, const str& numbers);
// The new schedule's row, 0 on failure (logged).
int create_conference_schedule(const str& user, const str& room, const str& date, const str& start,
                               const str& end, const str& name, const str& emails, const str& numbers,
                               const str& record, const str& mod_enter, const str& mod_exit,
                               const str& initiate_call);
// At start-up: the call-out elements of the schedules again.
void load_conference_schedules();
// Keep-alive job: "underway" and "expired" as the clock passes start and end.
void update_conference_status();
void update_conference_status_at(uint64_t now_seconds);
// Removes a schedule with its recording and pending call-outs.
void delete_conference_schedule(int schedule);
