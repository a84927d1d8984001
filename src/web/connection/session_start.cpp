#include "web/connection/session_start.h"

#include <vector>

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/access_list.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "pbx/registrar/registrar_contacts.h"
#include "pbx/registrar/registration_seams.h"
#include "server/app_wakeup.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/startup_state.h"
#include "net/dictionary.h"
#include "web/rest/rest_access.h"
#include "web/rest/web_logins.h"

namespace {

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
    const int64_t lifetime = web_session_lifetime();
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

}  // namespace

const char* const app_session_file = "app_sessions.txt";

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
    log_web_session(c.domain_id, 8, str("Check if we should restore the session"));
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
    log_web_session(c.domain_id, 3,
                  format("Restored session %s (%d < %d)", format_arg_str(id), format_arg_int64(uptime),
                         format_arg_int(timeout_seconds)));
    return true;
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
