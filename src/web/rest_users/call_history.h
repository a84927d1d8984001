#pragma once
// rest/user/A/history: a page of the account's own call records ("cdre"
// rows), newest first, with the missed calls of the last day; POST marks one
// record read or deleted. The missed-call span and its test are shared with
// whoever counts an account's missed calls. Main thread, ctrl_run_mutex held.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

class tcp_connection;

// Seconds back from now in which a missed call still counts: one day for
// every account (both arguments are there for a per-account rule).
int64_t missed_call_span(int account, int domain);
// Whether the record's start ("s") lies fewer than span whole seconds
// before now; an empty or unreadable start reads as 0 and so never does.
bool call_record_started_within(int row, int64_t span, time_ms now);
// One record as the history's JSON object.
str history_record_json(int domain, int account, int row);
// The address-book name of the number for the account, or fallback.
str adrbook_name_for_number(int domain, int account, const str& global_number, const str& fallback);

void rest_user_history(tcp_connection& connection, int account, const str& method, const str& body,
                       const str& query);
