// rest/system/status, usage, dns, audiocache, log and numbers: the health
// of the running system for its administrators. The counters are read one
// by one under ctrl_run_mutex, so the status object is no atomic snapshot.
// Main thread.
#include <sys/statvfs.h>
#include <unistd.h>

#include <limits.h>

#include <map>
#include <set>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/wav_cache.h"
#include "net/dns_servers.h"
#include "net/http_client.h"
#include "net/interfaces.h"
#include "core/ip_address.h"
#include "pbx/account/account_names.h"
#include "pbx/call/call_finish.h"
#include "pbx/locale/timezones.h"
#include "server/sip_packet_events.h"
#include "pbx/mail/mail_queue.h"
#include "sip/dns_resolver.h"
#include "sip/sip_entry.h"
#include "system/resource_usage.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "system/startup_state.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for domain admins";

#if defined(__x86_64__)
constexpr const char* build_platform = "x86_64";
#elif defined(__aarch64__)
constexpr const char* build_platform = "aarch64";
#else
constexpr const char* build_platform = "unix";
#endif

// The working directory, or "" when it cannot be told (never stale bytes).
str working_directory()
{
    char buffer[1025];
    if (getcwd(buffer, sizeof buffer) == nullptr)
        return str();
    return str(static_cast<const char*>(buffer));
}

str free_space()
{
    struct statvfs fs;
    if (statvfs(".", &fs) != 0 || fs.f_blocks == 0)
        return str();
    return format("%d%%", format_arg_int64(int64_t(uint64_t(fs.f_bavail) * 100 / uint64_t(fs.f_blocks))));
}

str quoted_list(const std::vector<str>& items)
{
    str out;
    for (const str& item : items) {
        if (!out.is_empty())
            out.append_char(',');
        out.append(item);
    }
    return out;
}

str status_object()
{
    std::vector<str> dns;
    for (const str& server : get_dns_servers())
        dns.push_back(format("%j", format_arg_str(ip_to_string(server, true))));
    std::set<std::string> sorted;
    for (const auto& [name, address] : get_system_ip_addresses()) {
        const str quoted = format("%j", format_arg_str(address));
        sorted.insert(std::string(quoted.data(), size_t(quoted.length())));
    }
    std::vector<str> addresses;
    for (const std::string& quoted : sorted)
        addresses.push_back(str(quoted.data(), int(quoted.size())));
    const int64_t uptime_ms = ns_diff(monotonic_now(), process_start_time) / 1000000;
    const str version = format("%s (%s)", format_arg_cstr(pbx_version), format_arg_cstr(build_platform));
    // The 64-bit counters go through "%d": "%j" writes only 32-bit numbers.
    str out("{");
    out.append(format("\"version\":%j,\"build_date\":%j,\"cwd\":%j,\"mac\":%j,\"dns_servers\":[%s],"
                      "\"pbx_server_ip\":[%s],",
                      format_arg_str(version), format_arg_str(str(pbx_build_date)), format_arg_str(working_directory()),
                      format_arg_str(get_mac_info()), format_arg_str(quoted_list(dns)),
                      format_arg_str(quoted_list(addresses))));
    out.append(format("\"obj_cdrs\":%j,\"trunk_cdrs\":%j,\"ext_cdr\":%j,\"ivr_cdr\":%j,\"total_calls\":%j,"
                      "\"total_attempts\":%j,\"total_duration\":%d,\"current_calls\":%j,\"current_legs\":%j,",
                      format_arg_int(tbl_cdr.size()), format_arg_int(tbl_cdrt.size()), format_arg_int(tbl_cdre.size()),
                      format_arg_int(tbl_cdri.size()), format_arg_int(call_counts.answered),
                      format_arg_int(call_counts.unanswered), format_arg_int64(call_counts.talk_seconds),
                      format_arg_int(tbl_cobjs.size()), format_arg_int(tbl_legs.size())));
    out.append(format("\"sip_transmit\":%j,\"sip_receive\":%j,\"email_sent\":%d,\"email_rejected\":%d,"
                      "\"email_alert\":0,\"fsstat\":%j,\"http_client\":%j,\"uptime\":%d,\"memstat\":%j,",
                      format_arg_int(int32_t(uint32_t(uint64_t(sip_packets_sent.load())))),
                      format_arg_int(int32_t(uint32_t(sip_received_count.load()))),
                      format_arg_int64(emails_sent), format_arg_int64(emails_dropped),
                      format_arg_str(free_space()), format_arg_str(web_requests_size()),
                      format_arg_int64((uptime_ms + 500) / 1000),
                      format_arg_str(str(int64_t(pool_allocated_bytes() / 1024), 0))));
    out.append(format("\"http_sessions\":%j,\"http_requests\":%j,\"domains\":%j,\"users\":%j}",
                      format_arg_int(int(web_sessions.size())), format_arg_int(int(connection_map.size())),
                      format_arg_int(tbl_domains.size()), format_arg_int(tbl_users.size())));
    return out;
}

struct usage_counts {
    int extensions = 0, active_extensions = 0, acd = 0, conf = 0;
    str parm1, parm2, parm3;
};

// The start of the first day of the month before the one that holds the
// moment ten days ago, in the system's zone (seconds).
int64_t active_since()
{
    const str zone = get_system_timezone();
    const local_time t = get_localtime3(int64_t(time_seconds()) - 864000, zone);
    int year = t.year, month = t.month - 1;
    if (month < 1) {
        month = 12;
        year--;
    }
    return get_time(zone, year, month, 1, 0, 0, 0);
}

// "seconds.milliseconds" as milliseconds; -1 when it is no such text.
int64_t stamp_ms(const str& stamp)
{
    const int dot = stamp.find_char('.');
    const str seconds = dot >= 0 ? stamp.left(dot) : stamp;
    if (seconds.is_empty() || !seconds.is_digits())
        return -1;
    str fraction = dot >= 0 ? stamp.substr_from(dot + 1).left(3) : str();
    while (fraction.length() < 3)
        fraction.append_char('0');
    return seconds.to_int64() * 1000 + (fraction.is_digits() ? fraction.to_int64() : 0);
}

str usage_array()
{
    std::map<int, usage_counts> records;
    for (int domain = tbl_domains.first(); domain != 0; domain = tbl_domains.next(domain)) {
        usage_counts& r = records[domain];
        r.parm1 = tbl_domains.get(domain, col::domains::parm1);
        r.parm2 = tbl_domains.get(domain, col::domains::parm2);
        r.parm3 = tbl_domains.get(domain, col::domains::parm3);
    }
    const int64_t since_ms = active_since() * 1000;
    for (int account = tbl_users.first(); account != 0; account = tbl_users.next(account)) {
        if (tbl_users.get(account, col::users::disabled).equals("true"))
            continue;
        const str type = tbl_users.get(account, col::users::type);
        usage_counts& r = records[tbl_users.get(account, col::users::domain).to_int()];
        if (type.equals("extensions")) {
            r.extensions++;
            const int row = tbl_users.get(account, col::users::id).to_int();
            const str last = row > 0 ? tbl_extensions.get(row, col::extensions::lastcall) : str();
            const int64_t last_ms = last.is_empty() ? -1 : stamp_ms(last);
            if (last_ms >= 0 && last_ms >= since_ms)
                r.active_extensions++;
        } else if (type.equals("acds")) {
            r.acd++;
        } else if (type.equals("conferences")) {
            r.conf++;
        }
    }
    str out("[");
    bool first = true;
    for (const auto& [domain, r] : records) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"name\":%j,\"extensions\":%j,\"active-extensions\":%j,\"acd\":%j,\"conf\":%j,"
                          "\"parm1\":%j,\"parm2\":%j,\"parm3\":%j}",
                          format_arg_str(get_domain_name(domain)), format_arg_int(r.extensions),
                          format_arg_int(r.active_extensions), format_arg_int(r.acd), format_arg_int(r.conf),
                          format_arg_str(r.parm1), format_arg_str(r.parm2), format_arg_str(r.parm3)));
    }
    out.append_char(']');
    return out;
}

str log_array()
{
    // Copied under the log's lock; domain names are looked up after it.
    std::vector<log_entry> records;
    log_mutex.lock("rest_system_log", 1);
    records.assign(global_log.records.begin(), global_log.records.end());
    log_mutex.unlock("rest_system_log", 2);
    str out("[");
    bool first = true;
    for (const log_entry& e : records) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"level\":%j,\"domain\":%j,\"ts\":%d.%03d,\"group\":%j,\"msg\":%j,\"att\":%j}",
                          format_arg_int(e.level), format_arg_str(get_domain_name(e.domain_id)),
                          format_arg_int64(int64_t(e.time.value / 1000)), format_arg_int(int(e.time.value % 1000)),
                          format_arg_str(log_facility_name(e.facility)), format_arg_str(e.text),
                          format_arg_str(e.extra)));
    }
    out.append_char(']');
    return out;
}

str numbers_array()
{
    str out("[");
    bool first = true;
    for (int row = tbl_user_alias.first(); row != 0; row = tbl_user_alias.next(row)) {
        const str name = tbl_user_alias.get(row, col::user_alias::name);
        if (!(name.length() > 5 || (name.length() > 0 && name.data()[0] == '+')))
            continue;
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"domain\":%j,\"number\":%j,\"display\":%j,\"cnam\":%j}",
                          format_arg_str(get_domain_name(tbl_user_alias.get(row, col::user_alias::domain).to_int())),
                          format_arg_str(name), format_arg_str(tbl_user_alias.get(row, col::user_alias::display)),
                          format_arg_str(tbl_user_alias.get(row, col::user_alias::text))));
    }
    out.append_char(']');
    return out;
}

// The GET-only lists: checked, answered, or the unsupported answer.
bool admitted_get(tcp_connection& c, const str& method)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return false;
    }
    if (!method.equals("GET")) {
        answer_unsupported_here(c, unsupported_line);
        return false;
    }
    return true;
}

} // namespace

void rest_system_status(tcp_connection& c, const str& method, const str&, const str& x)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (!method.equals("GET") || !x.is_empty()) {
        answer_unsupported_here(c, "REST: Unsupported call");
        return;
    }
    answer_json(c, status_object());
}

void rest_system_usage(tcp_connection& c, const str& method, const str&)
{
    if (admitted_get(c, method))
        answer_json(c, usage_array());
}

void rest_system_dns(tcp_connection& c, const str& method, const str&)
{
    if (admitted_get(c, method))
        answer_json(c, server_dns_resolver.json_stringify());
}

void rest_system_audiocache(tcp_connection& c, const str& method, const str&)
{
    if (admitted_get(c, method))
        answer_json(c, get_cache_filenames());
}

void rest_system_numbers(tcp_connection& c, const str& method, const str&)
{
    if (admitted_get(c, method))
        answer_json(c, numbers_array());
}

void rest_system_log(tcp_connection& c, const str& method, const str&)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method.equals("GET")) {
        answer_json(c, log_array());
        return;
    }
    if (method.equals("DELETE")) {
        clear_log();
        answer_json(c, str("{}"));
        return;
    }
    answer_unsupported_here(c, unsupported_line);
}
