// The session cache: a map by id for look-ups and a list in order of use for
// the bound. Entries are changed in place, so the timer of an entry is never
// copied.
#include "tls/tls_session.h"

#include <list>
#include <map>

#include "core/callback.h"
#include "core/clock.h"
#include "core/timer.h"
#include "system/registry.h"
#include "tls/tls_settings.h"

namespace {

struct tls_session {
    timeout expiry;
    str version;
    str cipher_suite;
    str master_secret;
    str client_certificate_name;
    str server_name;
    std::list<str>::iterator use_position;
};

// Created at the first use and never destroyed, so that no timer outlives
// its queue at exit.
std::map<str, tls_session>& sessions()
{
    static auto* map = new std::map<str, tls_session>();
    return *map;
}

// Least recently used first.
std::list<str>& use_order()
{
    static auto* list = new std::list<str>();
    return *list;
}

void erase_session(std::map<str, tls_session>::iterator it)
{
    use_order().erase(it->second.use_position);
    sessions().erase(it);
}

void arm_expiry(tls_session& session, const str& session_id)
{
    session.expiry.callback(job_queue, seconds_to_ns(tls_session_lifetime()),
                            callback_argument(delete_tls_session, session_id));
}

} // namespace

int tls_session_count()
{
    return static_cast<int>(sessions().size());
}

int tls_session_lifetime()
{
    int seconds = ctrl_read_registry(tls_setting::tls_session_duration).to_int();
    return seconds > 0 ? seconds : 3600;
}

void delete_tls_session(const str& session_id)
{
    auto it = sessions().find(session_id);
    if (it != sessions().end())
        erase_session(it);
}

void store_tls_session(const str& session_id, const str& version, const str& cipher_suite, const str& master_secret,
                       const str& client_certificate_name, const str& server_name)
{
    if (session_id.is_empty())
        return;
    auto& map = sessions();
    auto it = map.find(session_id);
    if (it == map.end()) {
        while (map.size() >= tls_session_limit && !use_order().empty())
            delete_tls_session(use_order().front());
        it = map.try_emplace(session_id).first;
        it->second.use_position = use_order().insert(use_order().end(), session_id);
    } else {
        use_order().splice(use_order().end(), use_order(), it->second.use_position);
    }
    tls_session& session = it->second;
    session.version = version;
    session.cipher_suite = cipher_suite;
    session.master_secret = master_secret;
    session.client_certificate_name = client_certificate_name;
    session.server_name = server_name;
    arm_expiry(session, session_id);
}

bool resume_tls_session(const str& session_id, const str& version, const str& server_name, str& cipher_suite,
                        str& master_secret, str& client_certificate_name)
{
    auto it = sessions().find(session_id);
    if (it == sessions().end())
        return false;
    tls_session& session = it->second;
    if (!session.server_name.equals_nocase(server_name) || session.version != version)
        return false;
    cipher_suite = session.cipher_suite;
    master_secret = session.master_secret;
    client_certificate_name = session.client_certificate_name;
    use_order().splice(use_order().end(), use_order(), session.use_position);
    arm_expiry(session, session_id);
    return true;
}

void drop_tls_session(const str& session_id)
{
    delete_tls_session(session_id);
}

void clear_tls_sessions()
{
    sessions().clear();
    use_order().clear();
}
