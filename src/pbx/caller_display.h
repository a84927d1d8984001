#pragma once
// How groups and attendants show a caller to the phones they ring, and the
// play list that speaks a number. Control half, ctrl_run_mutex held.
#include "core/str.h"
#include "sip/name_addr.h"

// The From shown to the called phones: the display modes of the group or
// attendant with the label; override replaces the mode when not empty.
name_addr format_caller_display(int domain, int call, int account, const str& label, const str& override_text);
// The prompts that speak a telephone number, digit groups separated by
// "space5".
str say_phone_number(int call, int domain, const str& number);
