#pragma once
// Scheduled conferences.
//
// Placeholder until conferences exist (SEAMS.md): none is scheduled.

// Starts the scheduled conferences that are due (keep-alive job).
void start_scheduled_conferences();
