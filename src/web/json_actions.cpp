// The web pages' JSON actions: dictionary entries for the page editor, the
// domain, trunk and music-on-hold lists of select boxes, and the call and
// recording lists (call_summary_queries.h).
#include "web/json_actions.h"

#include <string>

#include "core/format.h"
#include "core/json.h"
#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/resource_usage.h"
#include "web/call_summary_queries.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/http/request_helpers.h"

namespace {

namespace trk = col::trunks;

void append_text(std::string& out, const str& value)
{
    out += '"';
    if (!value.is_empty()) {
        const str escaped = json_escape_string(value);
        out.append(escaped.data(), size_t(escaped.length()));
    }
    out += '"';
}

str to_str(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

bool admin_session(tcp_connection& c)
{
    return has_web_session(c) && is_admin_level(find_web_session(c));
}

void load_dictionary_entry(tcp_connection& c, const json_value& request, int& status, str& reason, str& answer)
{
    if (!admin_session(c)) {
        status = 403;
        reason = str("Forbidden");
        return;
    }
    const str id = json_get_string(request, str("id"));
    str file = json_get_string(request, str("page"));
    str item = id;
    const int hash = id.find_char('#');
    if (hash >= 0 && hash + 1 < id.length()) {
        file = id.substr(0, hash);
        item = id.substr_from(hash + 1);
    }
    const str key = strip_file_extension(file);
    std::string out = "{\"original\":";
    append_text(out, translate_text(key, item, str("en")));
    out += ",\"translation\":";
    append_text(out, translate_text(key, item, find_web_session(c).value(str("lang"))));
    out += '}';
    answer = to_str(out);
}

void load_domains(tcp_connection& c, str& answer)
{
    if (!admin_session(c))
        return;
    std::string out = "{";
    bool first = true;
    for (int d = tbl_domains.first(); d > 0; d = tbl_domains.next(d)) {
        if (!first)
            out += ",\n";
        first = false;
        out += '"' + std::to_string(d) + "\":{\"name\":";
        append_text(out, tbl_domains.get(d, col::domains::name));
        out += '}';
    }
    out += '}';
    answer = to_str(out);
}

void list_trunks(tcp_connection& c, str& answer)
{
    const bool admin = admin_session(c);
    if (!admin && c.domain_id == 0)
        return;
    std::string out = "{\"lo\":{\"name\":\"Loopback\"}";
    for (int t = tbl_trunks.first(); t > 0; t = tbl_trunks.next(t)) {
        if (!admin && tbl_trunks.get(t, trk::domain).to_int() != c.domain_id &&
            !tbl_trunks.get(t, trk::global).equals("true"))
            continue;
        out += ",\"" + std::to_string(t) + "\":{\"name\":";
        append_text(out, tbl_trunks.get(t, trk::name));
        out += '}';
    }
    out += '}';
    answer = to_str(out);
}

// The trunks of the connection's domain, with their registration state:
// only for an administrator of that domain.
void load_trunks(tcp_connection& c, str& answer)
{
    if (c.domain_id == 0 || !has_web_session(c))
        return;
    const web_session& s = find_web_session(c);
    if (!is_admin_level(s) && !(s.level == web_level_domain && s.has_domain_access(c.domain_id)))
        return;
    std::string out = "[";
    bool first = true;
    for (int t : tbl_trunks.find_all(trk::domain, str(c.domain_id, 0))) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"id\":" + std::to_string(t);
        const std::pair<const char*, const str*> fields[] = {
            {"name", &trk::name},           {"type", &trk::type},       {"disabled", &trk::dis},
            {"account", &trk::reg_account}, {"proxy", &trk::outbound_proxy}, {"registrar", &trk::reg_registrar},
            {"direction", &trk::dir},       {"ani", &trk::remote_party}, {"global", &trk::global},
            {"status1", &trk::status},      {"status2", &trk::minor}};
        for (const auto& [name, column] : fields) {
            out += ",\"";
            out += name;
            out += "\":";
            append_text(out, tbl_trunks.get(t, *column));
        }
        out += '}';
    }
    out += ']';
    answer = to_str(out);
}

void load_mohs(tcp_connection& c, const json_value& request, str& answer)
{
    const int filter = json_get_bool(request, str("domain")) ? c.domain_id : 0;
    if (!admin_session(c) && filter == 0)
        return;
    std::string out = "{";
    bool first = true;
    for (int m = tbl_mohs.first(); m > 0; m = tbl_mohs.next(m)) {
        const int domain = tbl_mohs.get(m, col::mohs::domain).to_int();
        if (filter != 0 && domain != filter)
            continue;
        if (!first)
            out += ",\n";
        first = false;
        out += '"' + std::to_string(m) + "\":{\"domain\":" + std::to_string(domain) + ",\"name\":";
        append_text(out, tbl_mohs.get(m, col::mohs::name));
        out += ",\"type\":";
        append_text(out, tbl_mohs.get(m, col::mohs::type));
        out += ",\"file\":";
        append_text(out, tbl_mohs.get(m, col::mohs::file));
        out += '}';
    }
    out += '}';
    answer = to_str(out);
}

} // namespace

void dispatch_json_action(tcp_connection& c, int, const str& body, int& status, str& reason, str& answer)
{
    const json_value request = json_request_body(body);
    const str action = json_get_string(request, str("action"));
    PBX_LOG_DOMAIN(fac_webserver, 5, c.domain_id, "JSON request %s", format_arg_str(action));
    if (action.equals("dict-load")) {
        resource_usage_scope scope("dict_load");
        load_dictionary_entry(c, request, status, reason, answer);
    } else if (action.equals("dict-save")) {
        resource_usage_scope scope("dict_save");
        dict_save(c, request, status, answer);
    } else if (action.equals("count-recordings")) {
        resource_usage_scope scope("count-recordings");
        load_recordings(c, true, request, answer);
    } else if (action.equals("load-recordings")) {
        resource_usage_scope scope("load-recordings");
        load_recordings(c, false, request, answer);
    } else if (action.equals("count-cdr-summary")) {
        resource_usage_scope scope("count-cdr-summary");
        load_cdr_summary(c, true, request, answer);
    } else if (action.equals("load-cdr-summary")) {
        resource_usage_scope scope("load-cdr-summary");
        load_cdr_summary(c, false, request, answer);
    } else if (action.equals("load-trunks")) {
        resource_usage_scope scope("load-trunks");
        load_trunks(c, answer);
    } else if (action.equals("list-trunks")) {
        resource_usage_scope scope("list-trunks");
        list_trunks(c, answer);
    } else if (action.equals("load-domains")) {
        resource_usage_scope scope("load-domains");
        load_domains(c, answer);
    } else if (action.equals("load-mohs")) {
        resource_usage_scope scope("load-mohs");
        load_mohs(c, request, answer);
    } else {
        status = 404;
        reason = str("Not Found");
        answer.clear();
    }
}
