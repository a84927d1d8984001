#pragma once
// Account and number accessors that the account and number-format module
// owns (account_names.h, number_formats.h) but does not provide yet.
//
// Placeholder (SEAMS.md): the bodies are weak definitions, so the real ones
// take their place at link time as soon as they exist; this header then goes
// and its includes point at the owning headers. Control half, ctrl_run_mutex
// held.
#include "core/str.h"

// The display name of an account: an extension's first and last name, else
// its name; the "display" or "name" of the other types' own rows.
str format_display_name(int account);
// The number as a person of the domain reads it. Placeholder: unchanged.
str format_number_for_display(int domain, const str& number);
// A global "+" number as it is dialled from the domain. Placeholder:
// unchanged.
str to_dialable_number(int domain, const str& number);
