#pragma once
// Time zones and languages of the domains. The zone table and its look-ups
// live in pbx/timezones.h, included here for the callers of this header.
#include "core/str.h"
#include "pbx/timezones.h"

// The web language of a domain ("en" and the like).
str get_domain_web_language(int domain_row);
