#pragma once
// Time zones and languages of the domains. The zone table and its look-ups
// live in pbx/locale/timezones.h, included here for the callers of this header.
#include "core/str.h"
#include "pbx/locale/timezones.h"

// The web language ("en" and the like) that texts written for people are
// translated into: the account's own, else its domain's, else the system's,
// else "en". None of them returns "". Control half, ctrl_run_mutex held.
//
// Only extensions ("lang_web") and conference rooms (their room's
// "language") carry a language of their own.
str get_web_language(int account);
// The domain's "lang_web", else the system's; domain 0 is none.
str get_domain_web_language(int domain_row);
// The setting language_web, else "en".
str get_system_web_language();
