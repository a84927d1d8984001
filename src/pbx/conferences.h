#pragma once
// Scheduled conferences.
//
// Placeholder until conferences exist (SEAMS.md): none is scheduled or
// created (the requests are kept in conference_schedule_seam), no
// invitation is made, and deleting a schedule removes only its row.
#include <vector>

#include "core/str.h"
#include "pbx/conference/conference_call.h"

// Starts the scheduled conferences that are due (keep-alive job).
void start_scheduled_conferences();
// Removes a "schedules" row with its recording and pending wake-ups.
void delete_conference_schedule(int schedule);
// Schedules a conference in the room for the moderator (account id text);
// the row of the new schedule, 0 on failure.
int create_conference_schedule(const str& moderator, const str& room, const str& date, const str& start,
                               const str& end, const str& name, const str& emails, const str& numbers,
                               const str& record, const str& mod_enter, const str& mod_exit,
                               const str& initiate_call);
// The iCalendar invitation of the schedule row; empty when it cannot be made.
str make_conference_invitation(int schedule);

struct conference_schedule_seam_state {
    // "<moderator>|<room>|<date>|<start>|<end>|<name>|<emails>|<numbers>|
    // <record>|<mod_enter>|<mod_exit>|<initiate_call>" per request.
    std::vector<str> requests;
    std::vector<int> invitations;
};
extern conference_schedule_seam_state conference_schedule_seam;
