// Placeholder; see dialog_script_event.h and SEAMS.md.
#include "script/dialog_script_event.h"

#include "core/recent_list.h"

std::vector<int> dialog_script_event_seam;

void emit_dialog_state(int, int account, const dialog_list&)
{
    keep_recent(dialog_script_event_seam);
    dialog_script_event_seam.push_back(account);
}
