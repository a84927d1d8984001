#pragma once
// The two JSON texts a leg row carries so that its leg record can be written
// from the leg alone: the recording list ("reci") and the snapshot of the
// call row's record columns ("cdrinfo"). Control half, ctrl_run_mutex held.
#include <vector>

#include "core/str.h"

struct recording_info {
    str id;         // "record" for the ad-hoc recording
    str filename;
    str codec;
    bool automatic = false;
    int extension = 0;  // account, 0 none
    int group = 0;      // group account, 0 none
    str start;          // time_to_hex of the monotonic start
    str duration;       // whole seconds as decimal text, empty while open
};

// The "reci" text of the list; "[]" for an empty list.
str recordings_json(const std::vector<recording_info>& list);
// Appends one entry per element of the JSON array; a text that is no array
// appends none. Missing members read as empty, false or 0. A "duration"
// written as a JSON number reads as its decimal text.
void parse_recordings_json(const str& text, std::vector<recording_info>& list);

// The call columns a leg record keeps, in the order the snapshot lists them,
// and their places in that order.
enum snapshot_column {
    snapshot_cdrid, snapshot_id, snapshot_domain, snapshot_from, snapshot_to, snapshot_cmc, snapshot_lang,
    snapshot_iu, snapshot_type, snapshot_t0, snapshot_dw, snapshot_dr, snapshot_dh, snapshot_ia, snapshot_missed,
    snapshot_columns
};
extern const char* const call_snapshot_columns[snapshot_columns];
// "{" "%j:%j",... "}" of those columns of the call row, every one written
// (empty strings for a missing row).
str call_snapshot_json(int call);
// The values of a snapshot in exactly the form call_snapshot_json writes
// (every column once, in that order, string values, no blanks), decoded as
// the JSON reader decodes them, in the order of call_snapshot_columns.
// False for any other text, which the caller then reads as JSON; values
// then holds nothing meaningful.
bool read_call_snapshot(const str& text, str (&values)[snapshot_columns]);
// The values of a snapshot text call_snapshot_json wrote or
// keep_call_snapshot was given lately, as read_call_snapshot reads them;
// nullptr for any other text.
const str* recent_call_snapshot(const str& text);
// Keeps the values read of text (moved from values) for
// recent_call_snapshot, and returns the kept ones.
const str* keep_call_snapshot(const str& text, str (&values)[snapshot_columns]);
