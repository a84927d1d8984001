#pragma once
// ActiveSync address-book synchronisation.
//
// Placeholder until the external service clients exist (SEAMS.md): nothing
// is synchronised. activesync_start keeps the parameters it is given in the
// account's session object; no discovery or synchronisation starts.
//
// Control half, ctrl_run_mutex held.
#include <map>

#include "core/str.h"

// The periodic synchronisation step; delay: seconds to the next call.
void activesync_timer_sync(int delay);

// One account's link to its mail server.
struct activesync_session {
    bool valid = false;
    str domain, account, user, password, address, room;
    bool check_certificate = true;
    bool calendar = false;
    int interval_seconds = 0;
};
// The sessions by "<domain>:<account>".
extern std::map<str, activesync_session> activesync_sessions;

// Puts the parameters into the session (the interval given in minutes, as
// text) and starts the server discovery or the next synchronisation.
void activesync_start(const activesync_session& session, const str& domain, const str& account, const str& user,
                      const str& password, const str& address, bool check_certificate, bool calendar,
                      const str& room, const str& interval_minutes);
