#pragma once
// The database sanity check, run inside every database load after the
// tables are in memory and the call tables emptied: rows that point to
// missing rows are removed or repaired, defaults filled in, unusable stored
// secrets replaced and stored data upgraded by the stored `version`.
//
// Runs under ctrl_run_mutex (or in start-up before the threads exist).
#include "core/str.h"

class table;

void database_sanity_check();

// 100 x a + 10 x b + c of a "a.b.c" version text (missing fields 0).
int database_version_number(const str& version);
// Cross-checks a per-type table with the accounts of that type: rows no
// account points to go, and so do accounts whose row is missing.
void check_account_type_table(table* rows, const char* type);
// Gives a "trunks" row the default header templates.
void set_default_trunk_headers(int trunk_row);
