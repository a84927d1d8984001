// Placeholder until hunt groups and IVR nodes keep the call's history
// (SEAMS.md): no entry is added, so a leg carries no History-Info.
#include "pbx/history_info.h"

void add_history_info(int call, int leg, const str& request_uri, const str& reason, std::vector<str>& headers)
{
    (void)call, (void)leg, (void)request_uri, (void)reason, (void)headers;
}
