#pragma once
// Scheduled conferences.
//
// Placeholder until conferences exist (SEAMS.md): none is scheduled, and
// deleting a schedule removes only its row.
#include <vector>

#include "core/str.h"

// Starts the scheduled conferences that are due (keep-alive job).
void start_scheduled_conferences();
// Removes a "schedules" row with its recording and pending wake-ups.
void delete_conference_schedule(int schedule);

// Parks the call that the account is in on the orbit; the orbit's number,
// 0 when parking failed. Placeholder until park exists (SEAMS.md): keeps
// the request ("<domain> <account> <orbit>") and fails.
int park_call(int domain, int account, int leg, const str& orbit);

extern std::vector<str> park_requests_seam;

// The conference call object over a "conference" call row. Placeholder
// (SEAMS.md): a join is kept ("<call> <account> <number> <conference>")
// and the caller waits until hanging up.
class conference_call {
public:
    conference_call(int call, int leg);
    void join(int account, const str& number, int conference);
    // The extension's calls moved into the room enter it. Placeholder: kept
    // as "<call> enter <extension>".
    void enter(int extension);

private:
    int call;
    int leg;
};
extern std::vector<str> conference_joins_seam;
