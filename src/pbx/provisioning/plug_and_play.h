#pragma once
// Opening an extension for plug-and-play provisioning: until the end time
// stored in its setting "pnp_open" a phone may fetch its configuration
// with the account's credentials. Control half, ctrl_run_mutex held.
#include <cstdint>
#include <map>

#include "core/str.h"

// Opens the extension for minutes (closes it for 0 or less), with a line
// in the account change log naming the session (may be empty). Accounts
// that are no extension are left alone. A window whose end the clock
// cannot hold is refused: false, and the window stays as it was.
bool open_plug_and_play(int account, int64_t minutes, const std::map<str, str>& session);
inline bool open_plug_and_play(int account, int64_t minutes)
{
    return open_plug_and_play(account, minutes, std::map<str, str>());
}
// The minutes of a text as a window reads them: blanks, a sign, the digits
// up to the first other byte (none: 0). False when the digits are more
// than any window can last.
bool pnp_window_minutes(const str& text, int64_t& minutes);
