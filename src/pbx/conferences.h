#pragma once
// Scheduled conferences.
//
// Placeholder until conferences exist (SEAMS.md): none is scheduled, and
// deleting a schedule removes only its row.
#include <vector>

#include "core/str.h"
#include "pbx/conference/conference_call.h"

// Starts the scheduled conferences that are due (keep-alive job).
void start_scheduled_conferences();
// Removes a "schedules" row with its recording and pending wake-ups.
void delete_conference_schedule(int schedule);
