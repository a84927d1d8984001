#pragma once
// A web login session: its access level and its value map, which the
// back-end operations read their inputs from and leave their outcome in.
// Placeholder until the connection server exists (SEAMS.md): only the level
// and the values, no login, no expiry, no cookie.
#include <map>

#include "core/str.h"

enum web_level : int {
    web_level_administrator = 0,
    web_level_admin = 1,
    web_level_domain = 2,
    web_level_user = 3,
    web_level_login = 4,
};

struct web_session {
    int level = web_level_login;
    std::map<str, str> values;

    // A missing key is created empty, as the pages expect.
    str& value(const str& key) { return values[key]; }
};

inline bool is_admin_level(const web_session& session)
{
    return session.level == web_level_administrator || session.level == web_level_admin;
}
