#pragma once
#include "core/str.h"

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
// The keep-alive step: every seized line whose seize ran out is cleared.
void process_co_lines();

class name_addr;
// A line of the trunk for a call. excluded_type: "i" for an outbound call,
// "o" for an inbound one (lines of that type are not given). account: the
// caller of an outbound call, whose own live seize (of any trunk) is
// returned first; 0 for inbound. The three addresses are those of an
// incoming request (empty for outbound): a free line whose inbound
// parameter the request carries wins over the first free line. False: the
// trunk has lines and none is free (the busy notice went out when the
// trunk asks for it); true with line 0: the trunk has no lines.
bool allocate_co_line(int trunk, const str& excluded_type, int& line, int account, const str& request_uri,
                      const name_addr& to, const name_addr& contact);
// Whether the trunk has CO lines at all (without them allocate_co_line
// gives line 0 to every call).
bool has_co_lines(int trunk);
// True when the line's seize was older than the setting seize_timeout (or
// had no valid time) and was cleared.
bool check_co_line_seize(int line);
// Empties the seize ("user", "ts", in memory only) and relights the line's
// keys; the leg stays.
void clear_co_line_seize(int line);
