#pragma once
// CO lines: the shared outside lines of a trunk that phones show as line
// keys. A "colines" row names the leg that uses the line ("leg", empty when
// free); the line's own account (type "colines", its users "id" the row
// number) carries the dialog state that lights the keys. Control half,
// ctrl_run_mutex held.

// The leg uses the line from now on: any advance seizure by a user is
// dropped. The cells are not saved at once (a line in use is not worth a
// write; the release saves).
void seize_co_line(int line, int leg);
// Frees every line that the leg of that row number held. Called after the
// "legs" rows are gone, with the row numbers taken before, so it reads
// nothing of the leg.
void release_co_line(int leg_row);
// The busy check of the CO lines (keep-alive job).
void check_co_lines();
