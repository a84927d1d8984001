#include "web/http/request_scoring.h"

#include <map>
#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/account/accounts.h"
#include "system/threads.h"
#include "web/connection/error_pages.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"

namespace {

struct request_statistics {
    std::map<str, int> counts;
    int total = 0;
};

never_destroyed<request_statistics> statistics_storage;

// The fields between the separators, empty ones kept.
std::vector<str> split_keeping_empty(const str& text, char separator)
{
    std::vector<str> fields;
    int start = 0;
    for (int i = 0; i <= text.length(); i++) {
        if (i == text.length() || text.data()[i] == separator) {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

str message_body(const str& request)
{
    const int crlf = request.find(str("\r\n\r\n"));
    if (crlf >= 0)
        return request.substr_from(crlf + 4);
    const int lf = request.find(str("\n\n"));
    return lf >= 0 ? request.substr_from(lf + 2) : str();
}

} // namespace

bool text_message_request(tcp_connection& c, int domain, const str& method, const str& path, const str& prefix,
                          const str& request, const str& method_token)
{
    const int question = path.find_char('?');
    const std::vector<str> segments = split_keeping_empty(question >= 0 ? path.left(question) : path, '/');
    if (prefix.is_empty() || segments.empty() || !(segments[0] == prefix))
        return false;
    if (segments.size() < 3) {
        const str body = message_body(request);
        if (is_log_enabled(fac_webserver, 8))
            log_add_message_global(fac_webserver, 8, 0, str("Receive SMS"), body);
        hooks::script_receive_sms(domain, method_token, path, body);
        http_send_response(c, 200, str("Ok"), str("application/json"), str("true"));
        return true;
    }
    const int row = segments[1].to_int();
    const str row_text = segments[1];
    bool found = false;
    if (row > 0 && tbl_chat.row_exists(row))
        found = segments[2].field(0, '.') == tbl_chat.get(row, col::chat::p) && !segments[2].field(0, '.').is_empty();
    if (found && method.equals("HEAD")) {
        PBX_LOG(fac_webserver, 6, "Sending MMS media head %r", format_arg_str(row_text));
        http_send_head_response(c, tbl_chat.get(row, col::chat::t), tbl_chat.get(row, col::chat::c), str(), true);
    } else if (found) {
        PBX_LOG(fac_webserver, 6, "Sending MMS media content %r", format_arg_str(row_text));
        http_send_ok_response(c, tbl_chat.get(row, col::chat::t), tbl_chat.get(row, col::chat::c), str(), true);
    } else {
        PBX_LOG(fac_webserver, 7, "MMS media content not found for %r", format_arg_str(row_text));
        send_error_page(c, str("404 Not Found"), str("File was not found"), str());
    }
    return true;
}

void count_request_uri(const str& path)
{
    request_statistics& s = statistics_storage.value;
    s.counts[path]++;
    s.total++;
    if (s.total % 10000 != 0 && s.counts.size() < 1000)
        return;
    std::multimap<int, str> top;
    for (const auto& [name, count] : s.counts) {
        if (top.size() < 10 || count > top.begin()->first) {
            top.emplace(count, name);
            if (top.size() > 10)
                top.erase(top.begin());
        }
    }
    str lines;
    int n = 0;
    for (auto it = top.rbegin(); it != top.rend(); ++it) {
        if (n++ > 0)
            lines.append("\n");
        lines.append(format("%d: %s", format_arg_int(it->first), format_arg_str(it->second)));
    }
    if (is_log_enabled(fac_webserver, 3))
        log_add_message_global(fac_webserver, 3, 0,
                               format("Top %d HTTP URI out of %d requests", format_arg_int(n), format_arg_int(s.total)),
                               lines);
    s.counts.clear();
    s.total = 0;
}
