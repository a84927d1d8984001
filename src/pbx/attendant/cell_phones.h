#pragma once
// Whether an extension's cell phone may be rung for a caller now, and who
// owns a cell-phone number. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// The number matches a blank-separated dial pattern of the list.
bool matches_any_pattern(const str& number, const str& list);
bool is_cell_phone_allowed(int account, const str& caller_number);
bool is_cell_phone_time_allowed(int account);
// The same at a given wall-clock moment (seconds since 1970).
bool is_cell_phone_time_allowed_at(int account, int64_t now_seconds);
// The extension of the domain that has the number as a cell phone; 0.
int find_cell_phone_owner(int domain, const str& number);
