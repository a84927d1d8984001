#pragma once
// Invitations to a scheduled conference: one mail per invitee with the
// meeting as an iCalendar attachment "calendar.ics" (METHOD:REQUEST; the
// moderator's address gets ROLE=CHAIR and the moderator PIN), and the same
// meeting as a METHOD:PUBLISH text for download.
//
// Texts written into the calendar (SUMMARY, DESCRIPTION, LOCATION) are
// escaped as RFC 5545 section 3.3.11 says and folded (section 3.1); values
// that reach a mail header or a calendar line lose CR and LF, so no
// invitee text can add a header or a calendar line. Control half,
// ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// "YYYYMMDDThhmmssZ" of the seconds text (UTC).
str format_ical_utc_time(const str& seconds);
// The text escaped for a calendar value (backslash, ";", ",", a line break
// as "\n", CR dropped) and folded at 60 bytes: a fold goes before the last
// blank of positions 2 to 59 (that blank opening the continuation after the
// one folding blank), else after 60 bytes, never inside a UTF-8 sequence.
str escape_ical_text(const str& text);
// Mails every invitee of the schedule.
void send_conference_invitations(int schedule);
// The METHOD:PUBLISH calendar of the schedule; "" when it cannot be built.
str build_conference_calendar(int schedule);
