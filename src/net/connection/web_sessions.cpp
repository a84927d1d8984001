#include "net/connection/web_sessions.h"

#include "core/format.h"
#include "core/ip_address.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "net/connection/tcp_connection.h"
#include "net/sip/text_helpers.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

namespace {

never_destroyed<std::map<str, web_session>> sessions_storage;
never_destroyed<web_session> empty_session_storage;

void expiry_callback(const str& id)
{
    remove_web_session(id);
}

}  // namespace

int web_session_lifetime()
{
    const int seconds = ctrl_read_registry(setting::session_timeout).to_int();
    return seconds > 0 ? seconds : 3600;
}

void log_web_session(int domain, int level, const str& text)
{
    if (is_log_enabled(fac_webserver, level))
        log_add_message_global(fac_webserver, level, 0, text, str());
    if (domain > 0 && is_domain_log_enabled(fac_webserver, level, domain))
        log_add_message_domain(fac_webserver, level, domain, text, str());
}

void store_web_session(tcp_connection& c, web_session& s, const str& id, int seconds)
{
    s.expiry_timer.callback(job_queue, int64_t(seconds) * 1000000000, callback_argument(expiry_callback, id));
    s.value(str("ipadr")) = ip_to_string(c.socket.get_peer_address().ip, true);
    web_session& stored = web_sessions[id];
    stored.level = s.level;
    stored.values = s.values;
    stored.request_params = s.request_params;
    stored.min_lifetime = s.min_lifetime;
    stored.origin = s.origin;
    stored.expiry_timer = s.expiry_timer;
    c.set_session(id);
}

std::map<str, web_session>& web_sessions = sessions_storage.value;

void web_session::reset()
{
    level = web_level_login;
    min_lifetime = 0;
    values.clear();
    request_params.clear();
    expiry_timer.clear();
}

bool web_session::has_domain_access(int domain) const
{
    if (is_admin_level(level))
        return true;
    if (level != web_level_domain || domain == 0)
        return false;
    auto it = values.find(str("domain"));
    return it != values.end() && it->second.to_int() == domain;
}

bool is_admin_level(int level)
{
    return level == web_level_administrator || level == web_level_admin;
}

const char* web_session_level_name(int level)
{
    switch (level) {
    case web_level_administrator:
        return "administrator";
    case web_level_admin:
        return "admin";
    case web_level_domain:
        return "domain";
    case web_level_user:
        return "user";
    case web_level_login:
        return "login";
    default:
        return "unknown";
    }
}

str session_id_of_cookie(const str& cookie)
{
    static const str blanks(" \t\r\n");
    const str value = get_list_param(cookie, str("session"), ';').trim(blanks);
    const int dash = value.find_char('-');
    return dash >= 0 ? value.left(dash) : value;
}

bool has_web_session(const tcp_connection& c)
{
    return web_sessions.count(c.session_id) != 0;
}

bool is_admin_session(const tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    return it != web_sessions.end() && is_admin_level(it->second.level);
}

bool is_domain_admin_session(const tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    return it != web_sessions.end() && (is_admin_level(it->second.level) || it->second.level == web_level_domain);
}

bool is_user_session(const tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    return it != web_sessions.end() && it->second.level >= web_level_administrator && it->second.level <= web_level_user;
}

bool has_logged_in_session(const tcp_connection& c, bool logged_in_only)
{
    auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end())
        return false;
    return !logged_in_only || it->second.level != web_level_login;
}

web_session& find_web_session(tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    if (it != web_sessions.end())
        return it->second;
    empty_session_storage.value.reset();
    return empty_session_storage.value;
}

void refresh_web_session(tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end())
        return;
    int lifetime = web_session_lifetime();
    if (it->second.min_lifetime > lifetime)
        lifetime = it->second.min_lifetime;
    it->second.expiry_timer.callback(job_queue, int64_t(lifetime) * 1000000000,
                                     callback_argument(expiry_callback, c.session_id));
}

void remove_web_session(const str& id)
{
    resource_usage_scope scope("Remove session");
    auto it = web_sessions.find(id);
    const int domain = it == web_sessions.end() ? 0 : it->second.values[str("domain")].to_int();
    log_web_session(domain, 8, format("Remove http session %s", format_arg_str(id)));
    if (it != web_sessions.end())
        web_sessions.erase(it);
}

int web_session_count()
{
    return int(web_sessions.size());
}

