#pragma once
// The queue row's order of service ("usage") and recent waiting times
// ("lastwait") change with every connected call. The row also carries the
// queue's member lists (hundreds of names in a big queue), and each save
// replaces its whole file and waits for the disk. These cells are therefore
// written in memory at once and the row reaches its file at most once a
// second, and at the orderly stop; a kill of the process may cost the order
// of service and the waiting times of that last second. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// Writes the cell of the queue's "acds" row now and the row's file within a
// second. A value equal to the stored one changes nothing.
void acd_set_queue_stat(int row, const str& column, const str& value);

// Saves every queue row still waiting for its file (the timer, the stop).
void acd_save_queue_rows();
