// Placeholder of the ActiveSync client; see activesync.h.
#include "services/activesync.h"

std::map<str, activesync_session> activesync_sessions;

void activesync_timer_sync(int)
{
}

void activesync_start(const activesync_session& session, const str& domain, const str& account, const str& user,
                      const str& password, const str& address, bool check_certificate, bool calendar,
                      const str& room, const str& interval_minutes)
{
    activesync_session s = session;
    s.valid = true;
    s.domain = domain;
    s.account = account;
    s.user = user;
    s.password = password;
    s.address = address;
    s.check_certificate = check_certificate;
    s.calendar = calendar;
    s.room = room;
    const int minutes = interval_minutes.to_int();
    s.interval_seconds = minutes > 0 && minutes < 525600 ? minutes * 60 : 0;
    activesync_sessions[domain + str(":") + account] = s;
}
