// Placeholder; see dialog_script_event.h and SEAMS.md.
#include "script/dialog_script_event.h"

std::vector<int> dialog_script_event_seam;

// Only the latest accounts: the event fires on every dialog change of a
// long-running server.
constexpr size_t kept_accounts = 64;

void emit_dialog_state(int, int account, const dialog_list&)
{
    if (dialog_script_event_seam.size() >= kept_accounts)
        dialog_script_event_seam.erase(dialog_script_event_seam.begin(),
                                       dialog_script_event_seam.begin() + kept_accounts / 2);
    dialog_script_event_seam.push_back(account);
}
