#pragma once
// The record every ended leg leaves: "recs" rows for its recordings, a
// "cdrt" row for a trunk leg, a "cdre" row for an extension leg (with the
// duplicate marking and the extension's record limit), the usage record of
// a charged leg, its MOS in the quality histograms, and the delivery to the
// record targets. cdr_write_leg (pbx/call/call_records.h) runs it.
//
// Durability: every row goes through the large tables' save without a
// flush; the group commit (db/row_sync.h) syncs them later. The rows reach
// the operating system here, before the delivery and before the call's
// "cdr" row, so a killed process loses no delivered leg and no leg of a
// recorded call. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"

class json_value;

// The values of one ended leg, gathered once before anything is written.
struct leg_record {
    int call = 0;
    int leg = 0;
    str trunk;        // trunk row number text, empty for no trunk
    str trunk_name;
    int ext = 0;      // extension account, 0 none
    str primary;      // the call's primary Call-ID ("cdrid", else "id")
    str cid;          // the leg's own Call-ID
    int domain = 0;
    str dir;          // "in": the leg placed the call; "out"
    str start, connect, end;
    str code;
    str id;           // the call object's Call-ID
    str from, to;
    str cmc;
    str dtmf;
    str leg_to;
    str remote, local;
    str cost, rate;
    str io;           // "I" or "O"
    str source;
    str recordings;   // the "reci" text
    str report;       // the voice-quality report
    int mos = 0;
    str codec, ua;
    str lang, iu, type;
    str charged_account;
    str t0_seconds;
    str dw, dr, dh;
    str ia;
    str missed;            // blank-separated extensions that missed the call
    int64_t duration = 0;  // seconds from connect to end, 0 unconnected
    str history_type;      // "cdre" "ct", empty for no extension
    str idle;
    // Filled while the "recs" rows are written, in recording order.
    std::vector<int> recording_rows;
    std::vector<str> recording_files;
    std::vector<str> recording_groups;
    std::vector<str> recording_extensions;
    int cdrt_row = 0;
    int cdre_row = 0;
};

// The snapshot's string member of that name, else the call row's column.
str cdr_call_value(const json_value& snapshot, int call, const str& name);
// Fourteen digits YYYYMMDDhhmmss of the time in the zone (empty or unknown:
// GMT).
str format_time_digits(int64_t seconds, const str& zone);
// "YYYY-MM-DD hh:mm:ss" in the zone; empty for 0.
str format_cdr_datetime(int64_t seconds, const str& zone);
// "YYYYMMDD" of the seconds text in the account's time zone.
str format_account_date(int account, const str& seconds_ms);

// Gathers the leg's values (the rows are not written). Those only a
// delivery reads (trunk_name, cid, lang, iu, t0_seconds, dw, dr, dh) stay
// empty when the domain and the system name no record target.
leg_record gather_leg_record(int call, int leg);
