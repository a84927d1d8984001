#pragma once
// The database sanity check, run inside every database load after the
// tables are in memory and the call tables emptied: rows that point to
// missing rows are removed or repaired, defaults filled in, unusable stored
// secrets replaced and stored data upgraded by the stored `version`.
//
// Runs under ctrl_run_mutex (or in start-up before the threads exist).
#include "core/str.h"

void database_sanity_check();

// 100 x a + 10 x b + c of a "a.b.c" version text (missing fields 0).
int database_version_number(const str& version);
// Gives a "trunks" row the default header templates.
void set_default_trunk_headers(int trunk_row);
