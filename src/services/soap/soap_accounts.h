#pragma once
// The SOAP operations on tenants and their accounts: registration queries
// and counts, prepaid credit, call transfer, creating and removing domains,
// and creating, changing and removing accounts of any type. Each takes the
// inner text of its operation element and returns the answer envelope;
// failures show in the answer (Ok false, Index 0, a left-out field) and in
// a SOAP log line, never as an HTTP error. Everything they change is done
// through the same account and domain routines the web interface uses.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

struct web_session;

// Whether the session may act on an account (0: on the domain as such) of
// the domain: an administrator everywhere, a domain administrator in its
// own domain, a user session only for its own account, a session still
// logging in for none.
bool soap_session_may_act(const web_session& session, int domain, int account);

// The registrations and subscriptions an account holds: one Registration
// element (Type, Target for a subscription on another account, Contact,
// Device) per row; Ok false for a missing field, domain or account.
str soap_get_registrations(const str& inner);
// The plain registrations (no event) of a domain; Ok false when the domain
// is missing or unknown.
str soap_get_registration_count(const str& inner);
// Plain registrations of an account (User and Domain), of a domain, or of
// the whole system (no Domain); the Result is left out when the named
// domain or account does not exist.
str soap_count_registrations(const str& inner);

// Adds Amount to the credit of the account Extension, or of the domain
// without one, and answers the new balance. An amount or a stored credit
// that is no decimal number changes nothing and answers Ok false; an
// Amount without any digit adds nothing (the balance is written back in its
// shortest form).
str soap_add_credit(const str& inner);

// Hands the call of the account User ("name@domain") to Destination, as a
// REFER on the account's lowest leg would. The answer is always empty. A
// session below administrator level may transfer only within its own
// domain, and a user session only its own account's call.
str soap_refer_call(web_session& session, const str& inner);

// A domain with the names Name and alias (blank-separated) and further
// elements written into its row; answers its row number, 0 when none was
// created.
str soap_create_domain(const str& inner);
// Removes the alias Name ("alias" exactly "true") or every alias of its
// domain, which removes the domain; answers the domain's row number, 0
// when Name is no alias.
str soap_delete_domain(const str& inner);

// An account of Type with the blank-separated names of Name in Domain,
// with a fresh row in the table of its type and further elements written
// into its columns; answers the account's row number, 0 when none was
// created.
str soap_create_account(const str& inner);
// Further elements written into the account that carries Name exactly in
// Domain; nothing is written unless its type is Type. Answers the account's
// row number, 0 when the name is not found.
str soap_modify_account(const str& inner);
// Removes the account that carries Name exactly in Domain with all its
// names; answers its row number, 0 when nothing was removed.
str soap_delete_account(const str& inner);
