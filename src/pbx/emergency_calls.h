#pragma once
// Emergency numbers of a domain and the emergency procedure. Control half,
// ctrl_run_mutex held.
#include "core/str.h"

// The number (already normalised) against the domain's normalised "e911"
// entries; index: the entry's position.
bool find_emergency_number(int domain, const str& number, int& index);
// The number against the "e911" entries exactly as written.
bool is_emergency_number(int domain, const str& number);
bool is_emergency_call(int call);
// On return destination holds the number to dial instead.
void handle_emergency_call(int call, int leg, int domain, int account, int index, str& destination);
