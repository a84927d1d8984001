#pragma once
// The form kinds a user or a domain administrator posts about accounts and
// their data that go to other subsystems: the mail-server calendar link,
// instant messages, the welcome e-mail, the call-record report, paging
// messages and scheduled conferences, and the account's location. The same
// operations serve the REST API's form saves, which name the domain and
// the account themselves (save_form_data).
//
// Control main thread, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

class tcp_connection;
struct web_session;

// The account's mail-server calendar link from its settings ("<domain>:
// <account>" keys the session object); nothing for an empty account.
void start_activesync_link(const str& domain, const str& account, const char* trace_name);
// Sends "im_msg" to every other enabled extension of the domain whose name
// matches a pattern of "im_dest"; the count goes to the session value
// "im_delivered".
void send_instant_messages(const std::map<str, str>& fields, int domain, int from_account, web_session& session);
// Schedules a conference of the moderator from the "addconf" fields.
void create_conference_form(const std::map<str, str>& fields, const str& moderator);
// Sets the account's location (a number other than 0) and tells the
// location scripts; without an account (of that domain) logs and changes
// nothing.
void set_account_location(int log_domain, int account, const str& location, web_session& session);

// "welcome": the session's own account of the connection's domain gets its
// welcome e-mail, with links to the address the request used.
void send_welcome_form(tcp_connection& connection, web_session& session);
// "send_cdr": the connection's domain's call records of the last day to
// its "email_cdr" addresses.
void send_cdr_form(tcp_connection& connection);
// "delete_conf": the moderator's own schedule.
void delete_conference_form(tcp_connection& connection, web_session& session);
// "sched_conf", "load_conf": the invitation or the recording of the
// moderator's own schedule as the answer; false when nothing was sent (the
// page is then answered).
bool send_conference_invitation_form(tcp_connection& connection, web_session& session);
bool send_conference_recording_form(tcp_connection& connection, web_session& session);

// The REST API's form save for the account of the domain (decimal texts):
// the first of its key fields present is carried out; nothing is answered.
void save_form_data(tcp_connection& connection, const std::map<str, str>& fields, const str& domain,
                    const str& account);
