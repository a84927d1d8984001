#pragma once
// The timing phases of a call ("dw" waiting, "dr" ringing, "dt" talking).
//
// Placeholder until call phases exist (SEAMS.md): no phase is accounted and
// no interval record written; the calls are kept for tests.
#include <vector>

#include "core/str.h"

// Switches the call to the phase; the empty phase ends the account's
// stretch and writes its interval record.
void set_call_phase(int call, const str& phase);
// Writes the call's interval record and clears its timing columns.
void write_cdri_record(int call);

extern std::vector<str> call_phase_seam;  // "<call> <phase>"; "<call> cdri" per record
