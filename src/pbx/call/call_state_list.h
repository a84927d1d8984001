#pragma once
// An account's current call states as members of an open JSON object (each
// beginning with ",") or as XML elements (each line ended by CR LF), for the
// user-state events of presence and the domain-state report. Reads the
// tables only. Control half, ctrl_run_mutex held.
//
// By the account's type: an extension gives its strongest leg state
// ("code"), whether it is registered and its do-not-disturb; hunt groups,
// paging groups, service flags, queues, auto attendants and conference
// rooms list their live call objects ("calls"), with a pickup code where
// the domain has one and the call can be picked up; a park orbit lists its
// parked calls (JSON only). Other types give the empty text.
#include "core/str.h"

str build_call_state_list(int account, bool json);
// The live call objects of an account of the given type (see above).
str build_call_object_list(int account, const str& type, bool json);
// The parked calls of an orbit, as ",\"calls\":[...]"; empty when none.
str build_parked_call_list(int account);
