// Placeholder; see acd_call_state_callout.h and SEAMS.md.
#include "pbx/acd/acd_call_state_callout.h"

#include "core/recent_list.h"

std::vector<str> acd_call_state_callout_seam;

void acd_call_state_callout(int group, int call, const str& state, const str& reason)
{
    keep_recent(acd_call_state_callout_seam);
    acd_call_state_callout_seam.push_back(str(group, 0) + str(" ") + str(call, 0) + str(" ") + state + str(" ") +
                                          reason);
}
