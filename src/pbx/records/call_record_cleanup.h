#pragma once
// Keeps the call records and recordings within their count and age limits
// and removes leg and interval rows whose record is gone. Each run does at
// most 100 deletions per step (per domain for the age steps), so a backlog
// is worked off over the following call ends.
//
// A Call-ID is chosen by the caller: the rows of a record are those with
// its Call-ID in its own domain, so two domains that see one Call-ID keep
// each other's rows. Rows of a call still running are never orphans.
// Deletions add no durable write: a row file removed by a killed process
// only comes back as an orphan, which the next run removes again.
// Control half, ctrl_run_mutex held.
#include "core/clock.h"

// One run with the current time.
void cdr_cleanup(time_ms now);
// Deletes the "cdr" row with its leg and interval rows and its capture
// file; true when the row existed.
bool cdr_delete(int cdr_row);
