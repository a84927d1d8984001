#pragma once
// Recording of calls: when an automatic recording starts, under which file
// name and codec, the record of it on the leg ("reci"), and the ad-hoc
// recording a user switches on and off during a call
// (handle_record_request, dialog_event_calls.h). The server half's port
// records; a port has the recorders "tape" (automatic) and "record"
// (ad-hoc). Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// The account's own column decides ("true" or "false"), else the domain's.
// Only extensions, agent groups and hunt groups have such columns.
bool is_auto_record_on(int account, const str& account_column, int domain, const str& domain_column);
// Starts the automatic recording of the leg. owner: the account whose name
// and settings the file carries (the hunt group of a hunt call);
// extension_account: the member who talks ($x); mode 'i' or 'o'.
void start_leg_recording(int call, int leg, int owner, char mode, int extension_account, bool announce);

// What a recording name is made of.
struct recording_name_parts {
    int domain = 0;
    int owner = 0;
    char mode = 'i';
    str calling;
    str called;
    str zone;
    str cmc;
    str call_id;
    str extension_name;
};
// The pattern with its "$" variables filled at the time (seconds since
// 1970). working: the name while the file is written (no customer or site
// id). Texts from outside (parties, Call-ID, matter code, names) are kept
// to a safe set of characters, so they never add a folder.
str make_recording_name(const str& pattern, const recording_name_parts& parts, bool working, int64_t now);
// Appends a "reci" entry; false when the leg already lists the file name.
bool add_leg_recording_entry(int leg, int owner, int extension_account, const str& recorder, const str& file_name,
                             const str& codec, bool automatic);
// "$a/bi_recording.wav" when the domain announces recordings, else "".
str recording_announcement(int domain);
// The file-name form of a text from outside: letters, digits and "+-_@."
// stay, anything else becomes "_", and no two dots follow each other.
str recording_name_text(const str& text);
