#pragma once
// Placeholders for the account write path and the strength tests, which are
// built elsewhere (SEAMS.md): the change log calls them under these names
// until they are pointed at the real functions.
#include "core/str.h"

// Writes one setting of an account; false when nothing was written.
bool seam_set_account_setting(int account, const str& column, const str& value);
// The password and PIN tests of the system's password policy.
bool seam_check_password_strength(const str& password);
bool seam_check_pin_strength(const str& pin);
