#pragma once
// The ring-tone description (setting ring_description) and the loading of
// every description file whose stored copy changed: plug-and-play, ring
// tones, dial plans, area codes and scripts. Control side, ctrl_run_mutex
// held; the tables have no lock of their own. The server half gets its own
// copy of the ring-tone headers by a command (server/ringtone_commands.h).
#include <map>
#include <vector>

#include "core/str.h"

struct ringtone_vendor_entry {
    str ua;      // User-Agent pattern; empty: every phone
    int kind = 0; // 0 Alert-Info, 1 Call-Info, 2 Answer-Mode
    str value;
};

struct ringtone_definition {
    std::vector<ringtone_vendor_entry> vendors;
    bool intercom = false;
    str file;
    int index = 0;
};

// By tone name as written; a load adds and replaces, never removes.
extern std::map<str, ringtone_definition> ringtone_definitions;

// Reads a ring-tone description ("ringtones" root; anything else, or a text
// that is no complete XML document, changes nothing) and posts the header
// table to the server half.
void load_ringtones(const str& xml);
// The JSON array of the tones, by name.
str ringtones_json(int domain, const str& language);
int ringtone_count();
// Reloads what is built from the stored file that was just written or
// deleted (domain 0: the system level).
void load_area_codes(int domain, const str& name);
// The start-up loads: ring tones, dial plans, area codes, plug-and-play.
void load_description_files();
