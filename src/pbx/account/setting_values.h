#pragma once
// The settings whose readers know a fixed set of values (a flag's "true"
// and "false", a policy's names): what a request may write into them. A
// value outside the set would be read as one of them by chance (an unknown
// password policy switched the tests off), so the routes and form posts
// that write settings refuse it instead, with these words.
//
// The sets are those the settings' readers name. System flags are the
// settings whose built-in default is "true" or "false" (but for
// email_global, which also takes "cloud"). A domain's, an extension's, a
// trunk's, a hunt group's or a queue's cell may also be written empty: an
// empty cell is "not set", which its reader takes as its default.
//
// The settings editors of the pages offer the same sets as checkboxes and
// selects; they keep a copy in data/web/js/setting_values.js, which a test
// compares with setting_value_sets() so that the two cannot drift.
//
// Plain data, no lock: any thread.
#include <utility>
#include <vector>

#include "core/str.h"

// account: an extension's settings; hunt_group and queue: those of the
// account types "hunts" and "acds".
enum class setting_scope { system, domain, account, trunk, hunt_group, queue };

// The scope of an account type's settings; false for the types whose
// settings have no fixed sets.
bool account_setting_scope(const str& type, setting_scope& scope);

// "" when the value is one the setting takes, or the setting has no fixed
// set; else why not, naming the values it takes ("\"low\" is not one of
// \"medium\", \"high\"").
str setting_value_fault(setting_scope scope, const str& name, const str& value);

// A time zone setting (the system's "timezone", a domain's, an extension's
// or a service flag's "tz") names a zone of the zone table, or is empty to
// follow the level above: "" when the value is one, else why not.
str time_zone_value_fault(const str& value);

// Every setting of the scope that has a fixed set, with its values in the
// order the refusal names them; for the system, the flags found by their
// built-in defaults too (so the registry must have its names).
std::vector<std::pair<str, std::vector<str>>> setting_value_sets(setting_scope scope);

// At start, after the settings file is read: a password_policy that is no
// policy (an older file, a hand edit) would switch the strength tests off;
// it counts as "medium" instead (stored so, without saving the file), with
// one log line. Control half, ctrl_run_mutex held.
void settle_password_policy();
