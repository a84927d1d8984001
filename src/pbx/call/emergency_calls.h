#pragma once
// Emergency numbers of a domain and the emergency procedure: the call is
// marked, sent to the emergency destination of the caller or the domain,
// and the alarm goes out (e-mails with the caller's location, the event
// notice, action URLs, an announcement by paging). Control half,
// ctrl_run_mutex held.

#include "core/str.h"

// The number (already normalised) against the domain's normalised "e911"
// entries; index: the entry's position (left alone when none matches).
bool find_emergency_number(int domain, const str& number, int& index);
// The number against the "e911" entries exactly as written.
bool is_emergency_number(int domain, const str& number);
// The call's "priority" is "911".
bool is_emergency_call(int call);
// The procedure for the emergency number at index of the domain's list;
// account 0: nobody known. On return destination holds the number to dial
// instead (the emergency number itself when no destination is set).
void handle_emergency_call(int call, int leg, int domain, int account, int index, str& destination);

