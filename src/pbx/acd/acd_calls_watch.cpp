// The web pages watching a queue's calls are the queue's change watchers:
// every change of one of its calls sends them the "user-change" notice.
#include "pbx/acd/acd_calls_watch.h"

#include "pbx/acd/acd_call.h"

void subscribe_acd_calls(int acd, int64_t connection_id, bool on)
{
    acd_watch_changes(acd, connection_id, on);
}
