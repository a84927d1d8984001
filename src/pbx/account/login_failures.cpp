#include "pbx/account/login_failures.h"

#include <map>

#include "core/format.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/blacklist.h"
#include "pbx/account/account_names.h"
#include "pbx/account/accounts.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"

time_ns login_failures_clock;

namespace {

constexpr int http_list = 3;

struct account_failures {
    time_ns first;   // the first failure of the count
    time_ns last;    // the latest failure
    int count = 0;
    int locks = 0;   // locks of this count so far
    time_ns until;   // the end of the lock; zero when none began
};

std::map<login_account, account_failures> records;

time_ns now_for_counting()
{
    return login_failures_clock.is_zero() ? time_ns::now() : login_failures_clock;
}

int64_t seconds_between(time_ns later, time_ns earlier)
{
    return later.value > earlier.value ? (later.value - earlier.value) / 1000000000 : 0;
}

// Whole seconds from now until then, rounded up.
int64_t seconds_left(time_ns until, time_ns now)
{
    return until.value > now.value ? (until.value - now.value + 999999999) / 1000000000 : 0;
}

// 127.0.0.0/8 and ::1.
bool is_loopback_address(const str& ip)
{
    if (ip.length() == 4)
        return ip.bytes()[0] == 127;
    if (ip.length() != 16)
        return false;
    for (int i = 0; i < 15; i++)
        if (ip.bytes()[i] != 0)
            return false;
    return ip.bytes()[15] == 1;
}

bool locked_at(const account_failures& r, time_ns now)
{
    return !r.until.is_zero() && now < r.until;
}

// Whether the count has run out: an hour after its first failure before
// any lock, an hour without failure after its last lock ended.
bool count_over(const account_failures& r, time_ns now)
{
    if (locked_at(r, now))
        return false;
    if (r.locks == 0)
        return seconds_between(now, r.first) >= login_failure_window_s;
    const time_ns quiet_from = r.last > r.until ? r.last : r.until;
    return seconds_between(now, quiet_from) >= login_failure_window_s;
}

void make_room()
{
    if (int(records.size()) < login_failure_max_accounts)
        return;
    const time_ns now = now_for_counting();
    for (auto it = records.begin(); it != records.end(); ++it)
        if (!locked_at(it->second, now)) {
            records.erase(it);
            return;
        }
    records.erase(records.begin());
}

void log_lock(const login_account& account, int seconds, int failures)
{
    if (!is_log_enabled(fac_webserver, 4))
        return;
    log_add_message_global(fac_webserver, 4, 0,
                           format("Password logins of %s locked for %d seconds after %d failed logins",
                                  format_arg_str(login_account_name(account)), format_arg_int(seconds),
                                  format_arg_int(failures)),
                           str());
}

}  // namespace

void count_account_failure(const login_account& account)
{
    const int attempts = ctrl_read_registry(setting::login_lock_attempts).to_int();
    if (attempts <= 0 || !account.named())
        return;
    const time_ns now = now_for_counting();
    auto found = records.find(account);
    if (found == records.end()) {
        make_room();
        found = records.emplace(account, account_failures()).first;
        found->second.first = now;
    } else if (count_over(found->second, now)) {
        found->second = account_failures();
        found->second.first = now;
    }
    account_failures& r = found->second;
    const bool was_locked = locked_at(r, now);
    r.count++;
    r.last = now;
    // Guesses while it is locked learn nothing: they do not lengthen it.
    if (was_locked || r.count < attempts)
        return;
    int64_t seconds = ctrl_read_registry(setting::login_lock_seconds).to_int64();
    if (seconds < 1)
        seconds = 1;
    for (int i = 0; i < r.locks && seconds < login_lock_max_s; i++)
        seconds *= 2;
    if (seconds > login_lock_max_s)
        seconds = login_lock_max_s;
    r.locks++;
    r.until = time_ns(now.value + seconds * 1000000000);
    log_lock(account, int(seconds), r.count);
}

str login_account_name(const login_account& account)
{
    switch (account.kind) {
    case login_account::system_administrator:
        return ctrl_read_registry(setting::pw_user);
    case login_account::administrator: {
        const str name = tbl_admins.get(account.id, col::admins::name);
        const int domain = tbl_admins.get(account.id, col::admins::domain).to_int();
        return domain > 0 ? format("%s@%s", format_arg_str(name), format_arg_str(get_domain_name(domain))) : name;
    }
    case login_account::extension:
        return get_account_address(account.id);
    case login_account::none:
        return str();
    default:
        PBX_LOG(fac_webserver, 3, "Login account of unknown kind %d", format_arg_int(int(account.kind)));
        return str();
    }
}

void count_failed_login(const ip_address& peer, int weight, const login_account& account, const str& kind,
                        const str& message)
{
    // Without the port: each new connection of a guesser has another.
    record_auth_failure(time_ns::now(), ip_address(peer.ip, 0), weight, http_list, kind, message);
    count_account_failure(account);
}

void count_login_failure(tcp_connection& c, const login_account& account)
{
    count_failed_login(c.socket.get_peer_address(), get_dos_score(c.host), account, str("HTTP"), str());
}

bool login_locked(const login_account& account, const ip_address& from)
{
    if (!account.named())
        return false;
    if (account.kind == login_account::system_administrator && is_loopback_address(from.ip))
        return false;
    auto found = records.find(account);
    const time_ns now = now_for_counting();
    if (found == records.end() || !locked_at(found->second, now))
        return false;
    if (is_log_enabled(fac_webserver, 4))
        log_add_message_global(fac_webserver, 4, 0,
                               format("Login of %s refused: locked for %d more seconds after %d failed logins",
                                      format_arg_str(login_account_name(account)),
                                      format_arg_int64(seconds_left(found->second.until, now)),
                                      format_arg_int(found->second.count)),
                               str());
    return true;
}

void login_succeeded(const login_account& account)
{
    if (account.named())
        records.erase(account);
}

bool password_login(tcp_connection& c, const login_account& account, bool password_holds)
{
    if (!password_holds) {
        count_login_failure(c, account);
        return false;
    }
    if (login_locked(account))
        return false;
    login_succeeded(account);
    return true;
}

str login_failures_json()
{
    const time_ns now = now_for_counting();
    str out("[");
    bool first = true;
    for (const auto& [account, r] : records) {
        if (count_over(r, now))
            continue;
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"account\":%j,\"failures\":%d,\"locked\":%d}", format_arg_str(login_account_name(account)),
                          format_arg_int(r.count),
                          format_arg_int64(locked_at(r, now) ? seconds_left(r.until, now) : 0)));
    }
    out.append_char(']');
    return out;
}

bool lift_login_lock(const str& name)
{
    if (name.is_empty())
        return false;
    for (auto it = records.begin(); it != records.end(); ++it)
        if (login_account_name(it->first).equals_nocase(name)) {
            PBX_LOG(fac_webserver, 4, "Lock of the password logins of %s lifted", format_arg_str(name));
            records.erase(it);
            return true;
        }
    return false;
}

int login_failure_records()
{
    return int(records.size());
}

void clear_login_failures()
{
    records.clear();
}

int get_dos_score(const str& host)
{
    ctrl_run_mutex.must_own("get_dos_score", 1);
    const int domain = find_domain(host);
    if (domain == 0 || domain == find_domain(str("localhost")))
        return 16;
    return 4;
}
