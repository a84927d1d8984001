#pragma once
// Call records as the call processing core writes them: the call record
// ("cdr" row) of a finished call, the snapshot of a call row kept on a
// hung-up leg, and the leg records ("cdre", "cdrt", "cdri") of the call's
// own legs.
//
// The leg records of a call are tracked by the call, not found by Call-ID:
// a Call-ID is chosen by the caller, and deleting "every record with this
// Call-ID" would let one caller erase another call's records. Writers of
// leg records name each row they write with note_call_leg_record.
// Control half, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "core/str.h"

class large_table;

// Creates the "cdr" row of the call under the Call-ID: "i", "d", "f", "t",
// "w", "r", "n", "p" (when the call has a capture stem), "t0" (now when the
// call has none, logged), "y", "t1" and "t2" = now, added and saved at once.
// A Call-ID already recorded is logged and recorded again. Returns the row.
int write_call_record(int call, const str& call_id, time_ms now);

// A leg record row written for the call (table "cdre", "cdrt" or "cdri").
void note_call_leg_record(int call, large_table& records, int row);
// The rows noted for the call in that table, ascending.
std::vector<int> call_leg_records(int call, const large_table& records);
// Whether the row is noted for a call still running (no orphan then).
bool is_running_call_leg_record(const large_table& records, int row);
// Deletes every row noted for the call; forget_call_leg_records only drops
// the notes.
void delete_call_leg_records(int call);
void forget_call_leg_records(int call);

// Writes the leg's records and delivers them to the record targets
// (pbx/records/leg_records.cpp).
void cdr_write_leg(int call, int leg);
// Delivers a call record to the targets of the system setting soap_cdr_adr
// and of the domain's "cdr_adr" (pbx/records/record_targets.cpp).
void cdr_send_targets(int domain, int cdr_row);
// Mails a leg record ("cdre" row) to the leg's account
// (pbx/records/record_email.cpp).
void cdr_email(int cdre_row);
// Writes the call record of an agent's login (login true) or logout of an
// agent group and delivers it as cdr_send_targets does.
void cdr_write_agent_login(int agent, int acd, const str& reason, bool login);
