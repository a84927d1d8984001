#pragma once
// Placeholders for the registrar's bookkeeping and the statistics counters,
// built elsewhere (SEAMS.md). Removing a registration calls them under their
// final names; until then they keep nothing and send nothing.
#include "core/clock.h"
#include "core/str.h"

// Logs and mails a registration change as the account's "log_register" asks.
void report_registration_change(int account, const str& text);
// Stamps the extension's last-call time.
void update_last_call_time(int account);
// One entry of the account's registration history.
void add_registration_history(int account, time_ms when, bool added, const str& user_agent, const str& adr,
                              const str& contact, int other_registrations);
// Counts one removal in the "reg_sub" counters of the system, the domain and
// the account, and records the registration levels after it.
void count_registration_removal(int domain, int account);
