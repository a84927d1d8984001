#pragma once
// The SOAP operations by which a calendar or booking system manages the
// scheduled conferences of a moderator: book a room for a time span,
// change a booking (title, room, times, recording, invitations and the
// numbers called in at the start) and cancel one. They are open to every
// session level, but a session below administrator level acts only in its
// own domain, and a user session only as the moderator itself. Each takes
// the inner text of its operation element and the caller's session and
// returns the answer envelope; failures show as Index 0 (booking) or leave
// the booking untouched, with a SOAP log line.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

struct web_session;

// Answers the new booking's row number, 0 when none was made.
str soap_schedule_conference(web_session& session, const str& inner);
// Answers the Id it was given, whatever the outcome.
str soap_modify_conference(web_session& session, const str& inner);
str soap_delete_conference(web_session& session, const str& inner);
