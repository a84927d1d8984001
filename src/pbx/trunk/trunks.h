#pragma once
// The control half's side of the trunks the server half keeps: every trunk
// row is sent whole as one setup command, at start-up and after each saved
// change; a deleted row removes the trunk there. ctrl_run_mutex held.
#include "core/str.h"

// Posts the setup command of one trunks row.
void apply_trunk_settings(int row);
// Start-up: clears every trunk's status columns, sends every trunk, and
// from then on follows changes of the table.
void init_trunks();
// The change callback of table "trunks".
void on_trunk_changed(const str& table_name, int row);
