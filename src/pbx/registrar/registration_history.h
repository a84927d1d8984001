#pragma once
// What happened to an extension's registrations: a notice when a contact
// comes or goes, and a short in-memory history per account that the REST API
// reports from (when, how long, and whether registered now).
#include <cstddef>
#include <cstdint>
#include <set>

#include "core/clock.h"
#include "core/str.h"

struct registration_history_entry {
    uint64_t time = 0;  // wall clock, whole seconds since 1970
    bool registered = false;
    str user_agent;
    str adr;
    str contact;
    int registrations = 0;  // the account's registrations after the change
};

// The oldest entries beyond this many are dropped before a new one goes in.
constexpr int registration_history_keep = 60;

// Logs and mails the change as the extension's "log_register" asks.
void notify_registration_change(int account, const str& text);
void add_registration_history(int account, time_ms when, bool registered, const str& user_agent, const str& adr,
                              const str& contact, int registrations);
// mode "raw", "summary" or anything else (a list); window and gap in
// seconds. The _at forms take the wall-clock seconds to count from (tests).
void write_registration_history_json(str& out, int account, int64_t window, int64_t gap, const str& mode);
void write_registration_history_json_at(str& out, int account, int64_t window, int64_t gap, const str& mode,
                                        uint64_t now);
void write_registration_summary_json(str& out, const std::set<int>& accounts, int64_t window, int64_t gap);
void write_registration_summary_json_at(str& out, const std::set<int>& accounts, int64_t window, int64_t gap,
                                        uint64_t now);
// Every history kept (tests start from none), and how many accounts have one.
void clear_registration_histories();
size_t registration_history_accounts();
