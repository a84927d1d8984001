// Placeholder; see call_list_watch.h and SEAMS.md.
#include "pbx/call_list_watch.h"

call_list_watch_seam_state call_list_watch_seam;

void update_blf_subscriptions(int64_t, int, int, const std::vector<int>&, bool)
{
    call_list_watch_seam.blf_updates++;
}

void subscribe_domain_calls(int, int64_t, bool)
{
    call_list_watch_seam.domain_subscriptions++;
}

void subscribe_system_calls(int64_t, bool)
{
    call_list_watch_seam.system_subscriptions++;
}

void send_system_calls()
{
    call_list_watch_seam.system_sends++;
}
