#pragma once
// The settings whose readers know a fixed set of values (a flag's "true"
// and "false", a policy's names): what a request may write into them. A
// value outside the set would be read as one of them by chance (an unknown
// password policy switched the tests off), so the routes and form posts
// that write settings refuse it instead, with these words.
//
// The sets are those the settings' readers name. System flags are the
// settings whose built-in default is "true" or "false" (but for
// email_global, which also takes "cloud"). A domain's, an account's or a
// trunk's cell may also be written empty: an empty cell is "not set", which
// its reader takes as its default.
//
// Plain data, no lock: any thread.
#include "core/str.h"

enum class setting_scope { system, domain, account, trunk };

// "" when the value is one the setting takes, or the setting has no fixed
// set; else why not, naming the values it takes ("\"low\" is not one of
// \"medium\", \"high\"").
str setting_value_fault(setting_scope scope, const str& name, const str& value);

// At start, after the settings file is read: a password_policy that is no
// policy (an older file, a hand edit) would switch the strength tests off;
// it counts as "medium" instead (stored so, without saving the file), with
// one log line. Control half, ctrl_run_mutex held.
void settle_password_policy();
