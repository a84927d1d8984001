#include "web/connection/web_sessions.h"

#include <vector>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "pbx/account_names.h"
#include "pbx/accounts.h"
#include "pbx/registrar_contacts.h"
#include "pbx/registration_seams.h"
#include "server/app_wakeup.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"
#include "system/startup_state.h"
#include "web/connection/tcp_connection.h"
#include "web/dictionary.h"
#include "web/rest/rest_access.h"
#include "web/rest/web_logins.h"

namespace {

never_destroyed<std::map<str, web_session>> sessions_storage;
never_destroyed<web_session> empty_session_storage;

void expiry_callback(const str& id)
{
    remove_web_session(id);
}

int session_lifetime()
{
    const int seconds = ctrl_read_registry(setting::session_timeout).to_int();
    return seconds > 0 ? seconds : 3600;
}

void log_webserver(int domain, int level, const str& text)
{
    if (is_log_enabled(fac_webserver, level))
        log_add_message_global(fac_webserver, level, 0, text, str());
    if (domain > 0 && is_domain_log_enabled(fac_webserver, level, domain))
        log_add_message_domain(fac_webserver, level, domain, text, str());
}

void store_session(tcp_connection& c, web_session& s, const str& id, int seconds)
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

// One line of the app session file: digest, account, issue time.
struct app_session_line {
    str digest;
    int account = 0;
    int64_t issued = 0;
};

std::vector<app_session_line> read_app_sessions()
{
    std::vector<app_session_line> lines;
    str text = read_file(str(app_session_file), true);
    const int64_t now = int64_t(time_ms::now().seconds());
    const int64_t lifetime = session_lifetime();
    while (!text.is_empty()) {
        const str line = text.pop_line();
        app_session_line l;
        l.digest = line.word(0, str(" "));
        l.account = line.word(1, str(" ")).to_int();
        l.issued = line.word(2, str(" ")).to_int64();
        if (l.digest.length() != 64 || l.account <= 0 || now - l.issued > lifetime || l.issued > now)
            continue;
        lines.push_back(l);
    }
    return lines;
}

str app_session_digest(const str& id)
{
    return hex_encode(sha256_digest(id), false);
}

} // namespace

std::map<str, web_session>& web_sessions = sessions_storage.value;
const char* const app_session_file = "app_sessions.txt";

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

void add_web_session(tcp_connection& c, web_session& s, const str& id)
{
    auto lang = s.values.find(str("lang"));
    if (lang != s.values.end() && !lang->second.is_empty())
        lang->second = restrict_web_language(lang->second);
    store_session(c, s, id, session_lifetime());
}

void add_web_session_timed(tcp_connection& c, web_session& s, const str& id, int seconds)
{
    str& lang = s.value(str("lang"));
    lang = restrict_web_language(lang);
    store_session(c, s, id, seconds);
}

void refresh_web_session(tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    if (it == web_sessions.end())
        return;
    int lifetime = session_lifetime();
    if (it->second.min_lifetime > lifetime)
        lifetime = it->second.min_lifetime;
    it->second.expiry_timer.callback(job_queue, int64_t(lifetime) * 1000000000,
                                     callback_argument(expiry_callback, c.session_id));
}

// A session is rebuilt only for the mobile app, only under an id that was
// issued to that very account before the restart (the ids themselves are
// not kept, only their digests), only within session_timeout of the start,
// and only while a woken app's call for that account waits.
bool restore_web_session(tcp_connection& c, const str& target)
{
    if (has_web_session(c))
        return true;
    if (c.session_id.is_empty())
        return false;
    if (!c.headers.get_header(str("user-agent"), ':', str(" \t\r\n")).word(0, str(" ")).equals("TarvuPhone/13"))
        return false;
    log_webserver(c.domain_id, 8, str("Check if we should restore the session"));
    const int64_t uptime = (time_ns::now().value - process_start_time.value) / 1000000000;
    const int timeout_seconds = ctrl_read_registry(setting::session_timeout).to_int();
    if (uptime > timeout_seconds)
        return false;
    int start = target.find_char('?');
    const str query = start < 0 ? str() : target.substr_from(start);
    int skip = 0;
    while (skip < query.length() && (query.data()[skip] == '?' || query.data()[skip] == '&'))
        skip++;
    str domain_name, user_name;
    get_query_params2(query.substr_from(skip), str("domain"), domain_name, str("user"), user_name);
    const int domain = find_domain(domain_name);
    const int account = domain == 0 ? 0 : find_account(domain, user_name);
    if (account == 0 || issued_app_session_account(c.session_id) != account)
        return false;
    bool waiting = false;
    for (const auto& [port, call] : fcm_calls) {
        const int leg = tbl_legs.find_first(col::legs::cid, call.call_id);
        if (leg != 0 && tbl_legs.get(leg, col::legs::ext).to_int() == account)
            waiting = true;
    }
    if (!waiting)
        return false;
    contact_lists contacts;
    get_account_contacts(account, contacts);
    if (contacts.push_tokens.is_empty())
        return false;
    c.domain_id = domain;
    c.account_id = account;
    const ip_address peer = c.socket.get_peer_address();
    const str address = get_account_address(account);
    add_address_entry(peer, peer.ip.length() == 16 ? 144 : 48, true, 3, timeout_seconds,
                      format("REST %s", format_arg_str(address)));
    web_session s;
    s.level = web_level_user;
    s.value(str("id")) = str(account, 0);
    s.value(str("login_id")) = str(account, 0);
    s.value(str("domain")) = str(domain, 0);
    s.value(str("login_domain")) = str(domain, 0);
    s.value(str("login_name")) = address;
    s.value(str("ip")) = peer.to_string();
    record_web_login(c, s, true);
    update_last_call_time(account);
    const str id = c.session_id;
    add_web_session(c, s, id);
    log_webserver(c.domain_id, 3,
                  format("Restored session %s (%d < %d)", format_arg_str(id), format_arg_int64(uptime),
                         format_arg_int(timeout_seconds)));
    return true;
}

void remove_web_session(const str& id)
{
    resource_usage_scope scope("Remove session");
    auto it = web_sessions.find(id);
    const int domain = it == web_sessions.end() ? 0 : it->second.values[str("domain")].to_int();
    log_webserver(domain, 8, format("Remove http session %s", format_arg_str(id)));
    if (it != web_sessions.end())
        web_sessions.erase(it);
}

int web_session_count()
{
    return int(web_sessions.size());
}

void remember_app_session(const str& id, int account)
{
    std::vector<app_session_line> lines = read_app_sessions();
    const str digest = app_session_digest(id);
    str text;
    for (const app_session_line& l : lines)
        if (!(l.digest == digest))
            text.append(format("%s %d %d\n", format_arg_str(l.digest), format_arg_int(l.account),
                               format_arg_int64(l.issued)));
    text.append(format("%s %d %d\n", format_arg_str(digest), format_arg_int(account),
                       format_arg_int64(int64_t(time_ms::now().seconds()))));
    write_file(text, str(app_session_file));
}

int issued_app_session_account(const str& id)
{
    const str digest = app_session_digest(id);
    for (const app_session_line& l : read_app_sessions())
        if (l.digest == digest)
            return l.account;
    return 0;
}
