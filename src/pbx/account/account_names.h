#pragma once
// Accounts and domains as text: names, addresses, display names and
// default caller numbers, put together in one place so that headers, logs,
// records and pages show an account the same way. Ids are row numbers
// ("users", "domains"); an id that names no row gives "" or 0. Called with
// ctrl_run_mutex held; no state of their own.
#include "core/str.h"

// The domain's name (column "name" of table "domains").
str get_domain_name(int domain_row);
// The account's name, its primary alias.
str get_account_name(int account_row);
// The account's domain: "users" "domain", else its primary alias's domain,
// which is then written into the account row so later calls find it there.
int get_account_domain(int account);
// "sip:" alias "@" the alias's domain name, through the URI printer. The
// host is the primary alias's domain, even when the account names another.
str get_account_uri(int account);
// The primary alias's name "@" its domain's name, unescaped.
str get_account_address(int account);
// The name people see: extensions by the domain's name format (falling back
// to the account name), other types by their per-type "display" or "name".
str format_display_name(int account);
// The display name quoted (control bytes dropped) and the URI in angle
// brackets: "\"Anna Berg\" <sip:41@example.com>".
str get_account_name_addr(int account);
// The account's default caller number from the first list that has one: its
// ACD's (agents that take the ACD's dial plan), its own, its domain's.
str get_account_ani(int account);
// The first plain number of a blank-separated caller-number list, in the
// domain's global form; items with ":" (trunk or prefix items) are skipped.
str get_default_ani(int domain, const str& ani_list);
