#pragma once
// The SOAP API's administrator operations on one domain's objects:
// changing one setting of an extension or resetting it, creating and
// deleting extensions and paging groups, dial plans (with their entries)
// and trunks. Each takes the inner text of its operation element (and,
// where it passes it on, the caller's session) and returns the answer
// envelope. Failures are answers too (Ok false, Index 0 or an empty answer
// element) with a SOAP log line; nothing here answers with a fault.
//
// The objects are made and removed by the account services (pbx/), the same
// routines the web pages and the REST API use, so their cascades (aliases,
// per-type rows, CO lines, dial-plan entries) are the same whatever the
// route.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

struct web_session;

// "Extension" (name@domain), "Parameter", "Value". A dial plan or location
// is set by name (answer without an outcome), "add-credit" adds a money
// amount to the credit, a column of "extensions" goes through the account
// settings (with a change-log entry), a column of "users" is written
// directly; anything else answers Ok false.
str soap_set_extension_parameter(const str& inner);
// "Extension", "KeepPassword" (absent: keep). Clears the message lamp,
// reboots the extension's phones and blanks it; the session is the one the
// reset names as its author.
str soap_reset_extension_parameter(web_session& session, const str& inner);

// The name field holds one or more blank-separated names, the first the
// primary one; every other element is a setting, written to "users" when it
// has such a column, else to the per-type row. Index: the new account, 0.
str soap_create_extension(const str& inner);
str soap_create_paging(const str& inner);
// Ok true when the named account of the operation's type was deleted.
str soap_delete_extension(const str& inner);
str soap_delete_paging(const str& inner);

// Creates the named plan of the domain (Index: its row) or, when it exists,
// adds the request's "Entry" to it unless the plan already has that pattern
// (Index 0).
str soap_create_dialplan(const str& inner);
// One Ok true per plan of that exact name deleted, else one Ok false.
str soap_delete_dialplan(const str& inner);

// Creates a trunk, or with "trunk" changes that trunk, from every element
// of the request; the columns the request leaves out are emptied.
str soap_create_trunk(const str& inner);
// Deletes every trunk of the domain with that exact name, with the
// caller's session as the one that may delete them.
str soap_delete_trunk_by_name(web_session& session, const str& inner);

// The domain's first dial plan of exactly that name; 0 when none.
int find_dial_plan(int domain, const str& name);
// Some entry of the plan has exactly that pattern; false for plan 0.
bool dial_plan_has_pattern(int plan, const str& pattern);
