// Placeholder (SEAMS.md): there is no CSTA session table yet.
#include "services/csta.h"

#include "core/format.h"
#include "core/recent_list.h"

void csta_init_session_table()
{
}

int csta_sessions_removed = 0;

void remove_csta_session(const str&)
{
    csta_sessions_removed++;
}

std::vector<str> csta_dtmf_events;

void csta_dtmf_detected_event(int account, int call, const str& key)
{
    keep_recent(csta_dtmf_events);
    csta_dtmf_events.push_back(format("%d %d %s", format_arg_int(account), format_arg_int(call), format_arg_str(key)));
}
