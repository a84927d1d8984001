#pragma once
// The code families that the recogniser (starcode_recogniser.cpp) tries in
// its fixed order: the address-book lists and the presented caller-ID, the
// room status, recordings and mailboxes, and the codes that act on the
// user's other calls. Each takes the star-code call and the argument
// behind its code; where a family may let the matching go on it answers
// false and leaves the keyword alone.
//
// Control half, ctrl_run_mutex held.
#include "core/str.h"

class starcode_call;

// The call record of the user's latest call mailed: "trace", else
// "unavail".
str trace_code(starcode_call& object);
// A number (or the last caller) put on the white, black or do-not-call
// list; false lets the matching go on.
bool address_book_code(starcode_call& object, const str& argument, const str& column, const str& value);
// The presented caller-ID chosen under the domain's policy: "thanks" or
// "numnotfound".
str choose_caller_id_code(starcode_call& object, const str& argument);
// The room's status reported: "roomcleaned".
str room_cleaned_code(starcode_call& object, const str& argument);
// Playing call recordings; whole: the code was dialled alone.
str play_recordings_code(starcode_call& object, const str& argument, bool whole);
// Entering a mailbox: "mailbox", "not_allowed", or empty after the hand-over.
str enter_mailbox_code(starcode_call& object, const str& argument);
// Recording greetings and announcements: "pin", "prerec", "unavail", or
// empty after the hand-over to the mailbox.
str record_code(starcode_call& object, const str& dialled, const str& argument, bool pin_checked);
// Park on an orbit: "park", "park_failed" or "pe".
str park_code(starcode_call& object, const str& argument);
// The user's calls into an open conference room: "trans" (detached) or
// "unavail".
str conference_code(starcode_call& object, const str& argument);
// The call on hold sent to a destination; false lets the matching go on.
bool transfer_code(starcode_call& object, const str& argument, str* keyword);
// The call on hold sent to the user's cell phone; false lets the matching
// go on.
bool cell_transfer_code(starcode_call& object, const str& dialled, str* keyword);
// Joining another user's call in a mode ("barge", "teach", "mixin",
// "listen"); false (after its log line) lets the matching go on.
bool listen_in_code(starcode_call& object, const str& argument, const char* mode);
