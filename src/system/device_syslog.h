#pragma once
// The syslog lines that an account's devices sent to the system's syslog
// receiver while device logging was on for the account.
//
// Placeholder until system maintenance collects them (SEAMS.md): nothing is
// collected, so every account's list is "[]".
#include "core/str.h"

// A JSON array of {"time","level","facility","msg"}, oldest first.
str get_account_syslog_json(int account);
