#include "web/call_summary_queries.h"

#include <set>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/number/number_mask.h"
#include "pbx/account/permissions.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"

namespace {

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

// The distinct values in row order, integers bare.
void append_distinct(std::string& out, const std::vector<str>& values)
{
    out += '[';
    std::set<str> seen;
    bool first = true;
    for (const str& v : values) {
        if (!seen.insert(v).second)
            continue;
        if (!first)
            out += ',';
        first = false;
        if (v.is_integer())
            out += std::to_string(v.to_int64());
        else
            append_text(out, v);
    }
    out += ']';
}

// Request numbers: negative ones count as 0, so a page never starts before
// the first entry.
int64_t request_number(const json_value& request, const char* name)
{
    const int64_t n = json_get_int64(request, str(name));
    return n < 0 ? 0 : n;
}

} // namespace

void load_cdr_summary(tcp_connection& c, bool count, const json_value& request, str& answer)
{
    const int domain = c.domain_id;
    const int account = c.account_id;
    const bool missed = json_get_bool(request, str("missed"));
    const int64_t start = request_number(request, "start");
    const int64_t length = request_number(request, "length");
    int hidden = 0;
    if (has_web_session(c) && find_web_session(c).level != web_level_user)
        hidden = ctrl_read_registry(setting::last_digits).to_int();
    if (!tbl_domains.get(domain, col::domains::lastdigits).equals("true"))
        hidden = 0;
    if (domain == 0 || account == 0) {
        answer = str(count ? "0" : "[]");
        return;
    }
    const resultset legs = tbl_cdre.find_all(col::cdre::u, str(account, 0));
    if (count && !missed) {
        answer = str(int64_t(legs.size()), 0);
        return;
    }
    std::string out = "[";
    bool first = true;
    int64_t i = 0;
    for (int leg = legs.last_row(); leg > 0; leg = legs.row_before(leg)) {
        const str call_id = tbl_cdre.get(leg, col::cdre::cid);
        const int call = call_id.is_empty() ? 0 : tbl_cdr.find_first(col::cdr::i, call_id);
        if (call <= 0 || tbl_cdr.get(call, col::cdr::n).equals("true") || tbl_cdr.get(call, col::cdr::i).is_empty())
            continue;
        const str connect = tbl_cdre.get(leg, col::cdre::c);
        if (missed && connect.to_double() > 0)
            continue;
        i++;
        if (count)
            continue;
        if (i > start) {
            std::vector<str> extensions, trunks;
            for (int e : tbl_cdre.find_all(col::cdre::cid, call_id))
                extensions.push_back(tbl_cdre.get(e, col::cdre::u));
            for (int t : tbl_cdrt.find_all(col::cdrt::cid, call_id))
                trunks.push_back(tbl_cdrt.get(t, col::cdrt::i));
            if (!first)
                out += ',';
            first = false;
            out += "{\"id\":" + std::to_string(call) + ",\"call_id\":";
            append_text(out, tbl_cdr.get(call, col::cdr::i));
            out += ",\"calledback\":";
            append_text(out, tbl_cdr.get(call, col::cdr::calledback));
            out += ",\"domain\":" + std::to_string(domain) + ",\"from\":";
            append_text(out, mask_number_digits(tbl_cdr.get(call, col::cdr::f), hidden));
            out += ",\"to\":";
            append_text(out, mask_number_digits(tbl_cdr.get(call, col::cdr::t), hidden));
            out += ",\"start\":";
            append_text(out, tbl_cdr.get(call, col::cdr::t0));
            out += ",\"connect\":";
            append_text(out, connect);
            out += ",\"end\":";
            append_text(out, tbl_cdr.get(call, col::cdr::t2));
            out += ",\"extensions\":";
            append_distinct(out, extensions);
            out += ",\"trunks\":";
            append_distinct(out, trunks);
            out += '}';
        }
        if (i - start >= length)
            break;
    }
    out += ']';
    answer = count ? str(i, 0) : to_str(out);
}

void load_recordings(tcp_connection& c, bool count, const json_value& request, str& answer)
{
    const int64_t extension = json_get_int64(request, str("extension"));
    const int64_t group = json_get_int64(request, str("group"));
    const int64_t start = request_number(request, "start");
    const int64_t length = request_number(request, "length");
    const int domain = c.domain_id;
    if (!has_web_session(c))
        return;
    web_session& s = find_web_session(c);
    if (!s.has_domain_access(domain) && !is_admin_level(s)) {
        if (extension == 0 || extension != s.value(str("id")).to_int64())
            return;
    }
    const resultset rows = tbl_recs.find_all(col::recs::d, str(domain, 0));
    std::string out = "[";
    bool first = true;
    int64_t i = 0;
    for (int rec = rows.last_row(); rec > 0; rec = rows.row_before(rec)) {
        if (extension != 0) {
            const int agent = tbl_recs.get(rec, col::recs::e).to_int();
            const int acd = tbl_recs.get(rec, col::recs::a).to_int();
            const bool own = agent == extension;
            const bool allowed_group =
                acd != 0 && (check_usage_permission(int(extension), acd, str("playrec")) ||
                             check_usage_permission(int(extension), acd, str("manrec")));
            if (!own && !allowed_group)
                continue;
        } else if (group != 0) {
            if (tbl_recs.get(rec, col::recs::a).to_int64() != group)
                continue;
        }
        i++;
        if (count)
            continue;
        if (i > start) {
            const str call_id = tbl_recs.get(rec, col::recs::c);
            const int call = call_id.is_empty() ? 0 : tbl_cdri.find_first(col::cdri::cid, call_id);
            if (call > 0) {
                if (!first)
                    out += ",\n";
                first = false;
                out += "{\"file\":" + std::to_string(rec) + ",\"from\":";
                append_text(out, tbl_cdri.get(call, col::cdri::f));
                out += ",\"to\":";
                append_text(out, tbl_cdri.get(call, col::cdri::t));
                out += ",\"agent\":" + std::to_string(tbl_recs.get(rec, col::recs::e).to_int64());
                out += ",\"group\":" + std::to_string(tbl_recs.get(rec, col::recs::a).to_int64());
                out += ",\"status\":";
                append_text(out, tbl_recs.get(rec, col::recs::s));
                out += ",\"time\":";
                append_text(out, tbl_cdri.get(call, col::cdri::s));
                out += '}';
            }
        }
        if (i - start >= length)
            break;
    }
    out += ']';
    answer = count ? str(i, 0) : to_str(out);
}
