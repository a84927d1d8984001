#pragma once
// Call charging: one unit of a charged leg per tick. The incoming-call path
// and the answer of an external call start the chain; each tick schedules
// the next as the leg callback "tocrg", so the chain ends when a tick
// refuses, when the charged leg has no unit length, or when the call's
// callbacks are cancelled at hang-up. Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "pbx/billing/amounts.h"

// leg: the leg named by the caller; the charged leg is it when it has a
// unit length ("cd"), else the call's first other leg. port: where the
// warning tones play. connect_charge: taken once, on the first tick, when
// debit is set. debit: take the units from the paying account's credit
// (prepaid); carried into every following tick.
void charge_tick(int call, int leg, const str& port, const amount& connect_charge, bool first, bool debit);
