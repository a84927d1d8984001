#pragma once
// Phone provisioning: the description files read at start-up.
//
// The ring-tone file is not read yet, and nothing fills the message-waiting
// notification table yet (SEAMS.md).
#include <cstddef>
#include <map>
#include <set>

#include "core/str.h"

// The ring-tone description file (setting ring_description).
void load_ringtone_descriptions(const str& file_name);
// The dial-plan description file (setting dialplan_description), read as
// the web file store serves it; a missing file reads as empty and changes
// nothing.
void load_dialplan_descriptions(const str& file_name);
// Entries of the message-waiting notification table ("mwi-notify" of the
// provisioning data), one per domain, 0 for the system-wide set.
size_t mwi_notify_table_size();

// Domain id (0 for the system-wide set) to the User-Agent patterns whose
// phones get message waiting without subscribing.
extern std::map<int, std::set<str>> pnp_mwi_notify;
// Whether one of the patterns of the domain (of domain 0 when the domain
// has none) is found in the User-Agent, ASCII letters without case.
bool is_mwi_notify_user_agent(int domain, const str& user_agent);
