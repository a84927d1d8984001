#pragma once
// Reading one e-mail address as people write it: bare ("a@b.example"), in
// angle brackets after a display name ("Ann <a@b.example>", the name maybe
// quoted), in angle brackets alone, or in square brackets.
#include "core/str.h"

// True when the address has both a user and a host part; display and
// address are set either way (display empty for the bare forms).
bool parse_email_address(const str& entry, str& display, str& address);
