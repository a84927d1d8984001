#pragma once
// Placeholders for the registrar's bookkeeping and the statistics counters,
// built elsewhere (SEAMS.md). Removing a registration calls them under their
// final names; until then they keep nothing and send nothing.
#include "core/clock.h"
#include "core/str.h"
#include "pbx/plug_and_play.h"
#include "pbx/feature_events.h"
#include "pbx/records/last_call_stamp.h"
#include "pbx/registration_history.h"

// Counts one removal in the "reg_sub" counters of the system, the domain and
// the account, and records the registration levels after it.
void count_registration_removal(int domain, int account);

// Where the registrar hands on to subsystems built later (SEAMS.md). Each
// keeps the least that lets the registrar's callers stay correct.
// The CSTA monitors of the account learn that one of its settings changed,
// whoever changed it: do-not-disturb ("dnd"), forwarding ("cfa", "cfb",
// "cfn", "cfn_timeout") and registrations ("REGISTER" with "true" for a new
// one, anything else for a deleted one); other names are ignored, as is an
// account that no monitor watches. Built by the CSTA server
// (services/csta_feature_events.cpp).
void csta_notify_account_setting(int domain, int account, const str& name, const str& value);
// Starts or stops collecting the syslog lines the address (without port)
// sends for the account.
void add_syslog_watch(int account, const str& address);
void remove_syslog_watch(int account, const str& address);
// Statistics: one new registration now, and the row counts after a new row
// (all rows, registrations only) of the system, the domain and the account.
void count_registration_added(int domain, int account);
void add_max_registrations(int domain, int account, int rows, int registrations, int domain_rows,
                           int domain_registrations, int account_rows, int account_registrations);

// What reached the placeholders above (tests).
struct registrar_handoff_record {
    int64_t syslog_watches = 0;
    int64_t syslog_unwatches = 0;
    str last_syslog_address;
    int64_t registrations_added = 0;
};
extern registrar_handoff_record registrar_handoff_seam;
// Whether the socket text ("tcp:"/"tls:" and a connection id) names a live
// WebSocket connection.
bool is_websocket_socket(const str& socket);
