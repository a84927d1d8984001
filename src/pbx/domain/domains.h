#pragma once
// Creating domains and changing their names, and keeping the trunks of a
// domain told about its global ("+") numbers. Control half, ctrl_run_mutex
// held by the caller.
//
// The results are short texts the REST and SOAP callers turn into their
// replies: "ok", "empty" (no names), "name" (not a host name), "exists"
// (taken by a domain), "invalid" (not a host name or another domain's).
#include <set>
#include <vector>

#include "core/str.h"

str create_domain(const std::vector<str>& names);
// Why create_domain refused, in the words its callers log ("\"exists\": a
// name is already a name or alias of a domain"); the result itself, quoted,
// for one it does not name.
str domain_creation_refusal(const str& result);
// The 58 default star codes into the domain's row, saved once.
void set_default_star_codes(int domain);
str set_domain_aliases(int domain, const std::vector<str>& names);
bool is_valid_host_name(const str& text);
// No alias has the exact name, or the first that has it is the domain's.
bool alias_free_for_domain(int domain, const str& name);
void collect_domain_plus_aliases(int domain, std::set<str>& out);
bool name_sets_differ(const std::set<str>& a, const std::set<str>& b);
// Sends every trunk of the domain to the server half again.
void apply_domain_trunk_settings(int domain);
