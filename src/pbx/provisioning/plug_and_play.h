#pragma once
// Opening an extension for plug-and-play provisioning: until the end time
// stored in its setting "pnp_open" a phone may fetch its configuration
// with the account's credentials. Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

// Opens the extension for minutes (closes it for 0 or less), with a line
// in the account change log naming the session (may be empty). Accounts
// that are no extension are left alone.
void open_plug_and_play(int account, int minutes, const std::map<str, str>& session);
inline void open_plug_and_play(int account, int minutes)
{
    open_plug_and_play(account, minutes, std::map<str, str>());
}
