#include "net/connection/session_add.h"

#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"

void add_web_session(tcp_connection& c, web_session& s, const str& id)
{
    auto lang = s.values.find(str("lang"));
    if (lang != s.values.end() && !lang->second.is_empty())
        lang->second = restrict_web_language(lang->second);
    store_web_session(c, s, id, web_session_lifetime());
}

void add_web_session_timed(tcp_connection& c, web_session& s, const str& id, int seconds)
{
    str& lang = s.value(str("lang"));
    lang = restrict_web_language(lang);
    store_web_session(c, s, id, seconds);
}
