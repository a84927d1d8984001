#pragma once
// The emergency-location script ("eani.js"): changes of emergency caller
// identities and of locations go to it, and it keeps the outside location
// provider up to date (through system.http). Control half, ctrl_run_mutex
// held.
#include "core/str.h"
#include "pbx/account/account_locations.h"

// system.eani(domain, user, caller_id, flag): the domain's and the
// account's names (user "" for the domain's own identity), the caller ID
// and 1 for the emergency caller ID, 0 for the ordinary one. A throw is
// reported under "system.eani".
void js_eani_change(int domain, int account, const str& caller_id, bool emergency);
// Nothing while `location_provider` is empty. Otherwise raises
// `max_web_requests` to the number of domains plus extensions when it is
// lower ("Sync EANI: Increasing the number of web requests from %d to
// %d"), then passes every domain's and every extension's emergency caller
// ID (else its ordinary one) as js_eani_change does; a throw logs
// "JavaScript threw error for EANI sync".
void js_eani_sync();
// system.location({operation, domain, id, ...}): operation "add" or
// "delete" (id: a location; "affected" lists the names of the domain's
// extensions whose effective location it is) or "assign" (id: an account;
// "user" its name, "location" its effective location). A throw is reported
// under "system.location".
void js_location_change(int domain, const str& operation, int id);
