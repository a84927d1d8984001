#include "web/rest/rest_statistics.h"

#include <list>
#include <utility>

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/rest/login_tokens.h"
#include "web/rest_sip.h"
#include "web/rest_users/notify_app_cache.h"

namespace {

never_destroyed<std::map<str, int32_t>> path_counts_storage;

} // namespace

std::map<str, int32_t>& rest_path_counts = path_counts_storage.value;
int32_t rest_request_count = 0;

str top_rest_paths(const std::map<str, int32_t>& counts)
{
    // Ascending by count; an entry goes after those of equal count, so the
    // first of equal counts is the earliest inserted and the first to go.
    std::list<std::pair<int32_t, str>> top;
    for (const auto& entry : counts) {
        if (top.size() >= 10 && entry.second <= top.front().first)
            continue;
        auto at = top.begin();
        while (at != top.end() && at->first <= entry.second)
            ++at;
        top.insert(at, {entry.second, entry.first});
        if (top.size() > 10)
            top.pop_front();
    }
    str lines;
    for (const auto& entry : top) {
        if (!lines.is_empty())
            lines.append_char('\n');
        lines.append(format("%d: %s", format_arg_int(entry.first), format_arg_str(entry.second)));
    }
    return lines;
}

void count_rest_request(const str& path)
{
    rest_path_counts[path]++;
    rest_request_count++;
    if (rest_request_count % 10000 != 0 && rest_path_counts.size() < 1000)
        return;
    if (is_log_enabled(fac_webserver, 3)) {
        const str lines = top_rest_paths(rest_path_counts);
        int count = lines.is_empty() ? 0 : 1;
        for (int i = 0; i < lines.length(); i++)
            if (lines.data()[i] == '\n')
                count++;
        log_add_message_global(fac_webserver, 3, 0,
                               format("Top %d REST out of %d requests", format_arg_int(count),
                                      format_arg_int(rest_request_count)),
                               lines);
    }
    rest_path_counts.clear();
    rest_request_count = 0;
}

void answer_cors_preflight(tcp_connection& c)
{
    auto it = web_sessions.find(c.session_id);
    if (it != web_sessions.end() && !it->second.origin.is_empty()) {
        c.send(format("%s 200 Ok\r\nAccess-Control-Allow-Origin: %s\r\nAccess-Control-Allow-Methods: POST, PUT, "
                      "DELETE, GET, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type\r\n"
                      "Access-Control-Allow-Credentials: true\r\nAccess-Control-Max-Age: %s\r\n"
                      "Content-Length: 0\r\n\r\n",
                      format_arg_str(c.http_version), format_arg_str(it->second.origin),
                      format_arg_str(ctrl_read_registry(setting::session_timeout))));
        return;
    }
    c.send(format("%s 403 Forbidden\r\nContent-Length: 0\r\n\r\n", format_arg_str(c.http_version)));
}

str rest_status_counters()
{
    str members;
    auto add = [&members](const char* name, size_t size) {
        if (size == 0)
            return;
        if (!members.is_empty())
            members.append_char(',');
        members.append(format("\"%s\":%d", format_arg_str(str(name)), format_arg_int(int(size))));
    };
    add("async_sip_packets", async_sip_packet_count());
    add("authorized_tokens", authorized_tokens.size());
    // The applications' notifications are cached by account only: no cache
    // by call object exists, so its "notify_app_cobj_cache" member, written
    // only for a non-empty cache, never appears.
    add("notify_app_user_cache", notify_app_user_cache_size());
    return format("{%s}", format_arg_str(members));
}
