// Placeholder; see dialog_script_event.h and SEAMS.md.
#include "script/dialog_script_event.h"

std::vector<int> dialog_script_event_seam;

void emit_dialog_state(int, int account, const dialog_list&)
{
    dialog_script_event_seam.push_back(account);
}
