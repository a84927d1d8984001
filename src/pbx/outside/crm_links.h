#pragma once
// The CRM links of the accounts: one link per "<domain>:<account>" key,
// made on first use and kept, that logs in to the account's CRM and files
// its calls there.
//
// Kind "sf": a SOAP partner login (urn:partner.soap.sforce.com, "login")
// with the account's CRM user name and password, posted to the CRM
// address's path "/services/Soap/u/34.0"; the answer's "sessionId" and
// "serverUrl" set the link up, and the call is filed there as a Task
// ("create") with the subject "<direction> Call", the description (the
// number or the subject text given, then the description text), the call
// type (the direction), the duration in seconds and the status "Completed".
// A set-up link files its next calls with the session it holds and logs in
// again once when the CRM says the session is no longer valid. The address
// is an https URL or a host name (https is put in front); every request
// checks the server's certificate. Other kinds have no known interface:
// they are logged and nothing is sent.
//
// Sessions and passwords live in memory only and never reach a log.
// Control half, ctrl_run_mutex held. At most crm_max_pending requests wait
// for their answers; further calls are refused with a log line.
#include <cstddef>
#include <map>

#include "core/str.h"

constexpr size_t crm_max_pending = 1000;

struct crm_object {
    str key;
    // What the last crm_login stored.
    str domain, account, user, password, address, subject, description, direction, duration, text, kind;
    bool final = false;
    // The CRM session; a link is set up once a login answered with it.
    str session_id, server_url;
    bool set_up = false;
};

// The links by "<domain>:<account>"; a look-up of a missing key adds an
// empty link.
extern std::map<str, crm_object>& crm_links;

// Stores the parameters in the link, logs it in when it is not set up, and
// files the call (see above). The request carries its own copy of what it
// needs: the link may be a copy that the caller discards at once; the
// session of an answered login is kept in crm_links under the link's key.
void crm_login(crm_object& link, const str& domain, const str& account, const str& user, const str& password,
               const str& address, const str& subject, const str& description, const str& direction,
               const str& duration, const str& text, bool final, const str& kind);

// The SOAP bodies (tests).
str crm_login_envelope(const str& user, const str& password);
str crm_task_envelope(const str& session_id, const str& direction, const str& description, const str& duration);
