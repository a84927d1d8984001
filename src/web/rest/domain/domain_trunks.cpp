// A domain's trunks over REST: the list of those it can use, a new
// registration, creating or changing a trunk with its DIDs, deleting one
// with everything that points to it, and one trunk's whole row.
//
// Tenants stay apart: a trunk named by id must be the domain's own (unless
// a system administrator asks), only a system administrator makes a trunk
// global, and a DID number another account already answers to is skipped.
#include <string>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/setting_values.h"
#include "pbx/leg/leg_helpers.h"
#include "pbx/trunk/trunk_admin.h"
#include "server/srv_trunks.h"
#include "net/connection/tcp_connection.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/domain/domain_lists.h"
#include "web/rest/domain/trunk_access.h"
#include "web/rest/domain_objects.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"

namespace {

namespace trk = col::trunks;

const char* const unsupported_line = "REST: Unsupported call for domain userlist";

std::string std_of(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

bool owned_by(int trunk, int domain)
{
    return trunk > 0 && tbl_trunks.row_exists(trunk) && tbl_trunks.get(trunk, trk::domain).to_int() == domain;
}

// A trunk the request may name: the domain's own, any for a system
// administrator.
bool may_name(tcp_connection& c, int trunk, int domain)
{
    return owned_by(trunk, domain) || (trunk > 0 && tbl_trunks.row_exists(trunk) && is_system_administrator(c));
}

void list_trunks(tcp_connection& c, int domain)
{
    resultset rows = tbl_trunks.find_all(trk::domain, str(domain, 0));
    for (int row : tbl_trunks.find_all(trk::global, str("true")))
        rows.insert(row);
    std::string out = "[";
    json_writer w(out);
    for (int t : rows) {
        auto cell = [&](const str& column) { return tbl_trunks.get(t, column); };
        w.open_object();
        w.text("id", str(t, 0));
        w.text("name", cell(trk::name));
        w.text("type", cell(trk::type));
        w.text("disabled", cell(trk::dis));
        w.text("account", cell(trk::reg_account));
        w.text("proxy", cell(trk::outbound_proxy));
        w.text("registrar", cell(trk::reg_registrar));
        w.text("direction", cell(trk::dir));
        w.text("ani", cell(trk::remote_party));
        w.text("global", cell(trk::global));
        w.flag("own", cell(trk::domain).to_int() == domain);
        if (cell(trk::type).equals("wrtc")) {
            const str code = md5_hex(cell(trk::uuid)).left(8);
            w.text("status1", str("<a href=\"dom_gencode.htm?domain=") + str(domain, 0) + str("&trunkreg=") +
                                  str(t, 0) + str("&line=") + code + str("\">Web Code</a>"));
        } else {
            w.text("status1", cell(trk::status));
        }
        w.text("status2", cell(trk::minor));
        w.text("status3", cell(trk::staadr));
        w.close_object();
    }
    out += ']';
    answer_json(c, json_text_of(out));
}

// The header templates a new trunk takes for the keys its body leaves out
// (the trunk page sends none): the request URI and To name the dialled
// number at the trunk's own address, as the trunk form's back end gives
// them, and the From carries the caller number the call chose at that
// address, as every trunk without a From template gets when the tables are
// loaded. Left empty, the request URI would be the call's To, at the
// tenant's own domain, which the carrier neither is nor knows. A key given,
// even empty, is stored as given.
const struct {
    const str& column;
    const char* value;
} new_trunk_templates[] = {
    {trk::hru, "{request-uri}"},
    {trk::ht, "{request-uri}"},
    {trk::hf, "{from}"},
};

// A flag or a column of a fixed set takes only its values; another is
// skipped with the reason in the log, as the settings change's answer
// does not say.
bool takes_value(int domain, const str& column, const str& value)
{
    const str fault = setting_value_fault(setting_scope::trunk, column, value);
    if (fault.is_empty())
        return true;
    log_rest_refusal(domain, format("%j not changed: %s", format_arg_str(column), format_arg_str(fault)));
    return false;
}

void change_trunk(tcp_connection& c, int domain, const str& body, const str& query)
{
    str trunk_text;
    get_query_param(query, str("trunk"), trunk_text);
    const bool system_admin = is_system_administrator(c);
    const json_value request = json_request_body(body);
    int trunk = 0;
    bool created = false;
    if (!trunk_text.is_empty()) {
        const int named = trunk_text.is_integer() ? trunk_text.to_int() : 0;
        if (owned_by(named, domain))
            trunk = named;
    } else {
        trunk = create_domain_trunk(domain);
        created = trunk != 0;
    }
    if (trunk == 0) {
        answer_json(c, str("0"));
        return;
    }
    std::vector<str> dids;
    for (const auto& [key, member] : request.object()) {
        if (key.equals("domain"))
            continue;
        if (key.equals("dids")) {
            for (const json_value& item : member.array())
                dids.push_back(item.kind == json_string ? item.text : str());
            continue;
        }
        if (key.equals("global") && !system_admin)
            continue;
        if (tbl_trunks.column_index(key) >= 0 && takes_value(domain, key, json_get_string(request, key)))
            tbl_trunks.set(trunk, key, json_get_string(request, key), save::later);
    }
    if (created)
        for (const auto& t : new_trunk_templates)
            if (request.object().count(t.column) == 0)
                tbl_trunks.set(trunk, t.column, str(t.value), save::later);
    tbl_trunks.save_row(trunk, true);
    add_trunk_dids(domain, trunk, dids);
    answer_json(c, str(trunk, 0));
}

void delete_trunk(tcp_connection& c, int domain, const str& query)
{
    str trunk_text;
    get_query_param(query, str("trunk"), trunk_text);
    const int trunk = trunk_text.is_integer() ? trunk_text.to_int() : 0;
    if (owned_by(trunk, domain))
        remove_trunk(trunk);
    answer_json(c, str("true"));
}

struct shown_default {
    const char* column;
    const char* value;
};

const shown_default trunk_defaults[] = {
    {"global", "false"},       {"trusted", "false"},        {"redirect", "false"},  {"rfcrtp", "false"},
    {"behind_nat", "false"},   {"rtcpxr", "false"},         {"analog", "false"},    {"prack", "true"},
    {"ice", "false"},          {"use_epid", "false"},       {"dtmf", "false"},      {"use_uuid", "true"},
    {"pidflo", "false"},       {"info_agent", "false"},     {"reregister_dns", "false"}, {"use_history", "false"},
    {"ring180", "false"},      {"t38_enabled", "true"},     {"earlymedia", "true"}, {"failover", "never"},
    {"spam", "true"},          {"dis", "false"},            {"interoffice", "false"}, {"ignore_18x_sdp", "false"},
    {"teams", "false"},        {"codec_lock", "false"},     {"cobusy", "500 Line Unavailable"},
    {"expires", "3600"},       {"fraction", "128"},         {"minimum", "10"},      {"tel", "false"},
};

str shown_value(const str& column, const str& value)
{
    if (!value.is_empty())
        return value;
    for (const shown_default& d : trunk_defaults)
        if (column.equals(d.column))
            return str(d.value);
    return value;
}

void read_trunk(tcp_connection& c, int trunk)
{
    std::map<str, str> cells;
    tbl_trunks.get_row_map(trunk, cells);
    std::string out = "{";
    json_writer w(out);
    for (const auto& [column, value] : cells) {
        if (column.equals("reg_pass"))
            continue;
        w.text(std_of(column).c_str(), shown_value(column, value));
    }
    out += '}';
    answer_json(c, json_text_of(out));
}

void write_trunk(tcp_connection& c, int trunk, const str& body)
{
    const bool system_admin = is_system_administrator(c);
    const json_value request = json_request_body(body);
    for (const auto& [key, member] : request.object()) {
        if (key.equals("domain") || (key.equals("global") && !system_admin) || tbl_trunks.column_index(key) < 0)
            continue;
        const str value = json_get_string(request, key);
        if (!takes_value(tbl_trunks.get(trunk, trk::domain).to_int(), key, value))
            continue;
        tbl_trunks.set(trunk, key, key.equals("pcap") ? make_pcap_value(value) : value, save::later);
    }
    tbl_trunks.save_row(trunk, true);
    answer_json(c, str("{}"));
}

} // namespace

void rest_domain_domain_trunks(tcp_connection& c, int domain, const str& method, const str& body, const str& query)
{
    if (method.equals("GET")) {
        str action, trunk;
        get_query_params2(query, str("do"), action, str("trunk"), trunk);
        if (action.equals("register") && !trunk.is_empty()) {
            if (!check_trunk_access(c, domain))
                return;
            if (!may_name(c, trunk.is_integer() ? trunk.to_int() : 0, domain)) {
                answer_forbidden(c);
                return;
            }
            reregister_trunk(trunk);
            answer_json(c, str("true"));
            return;
        }
        if (!check_domain_admin(c, domain)) {
            answer_forbidden(c);
            return;
        }
        list_trunks(c, domain);
        return;
    }
    if (!check_trunk_access(c, domain))
        return;
    if (method.equals("POST") || method.equals("PUT"))
        change_trunk(c, domain, body, query);
    else if (method.equals("DELETE"))
        delete_trunk(c, domain, query);
    else
        answer_unsupported_here(c, unsupported_line);
}

void rest_domain_edit_trunk(tcp_connection& c, int domain, const str& method, const str& body, const str& x)
{
    if (!check_domain_admin(c, domain)) {
        answer_forbidden(c);
        return;
    }
    if (!check_trunk_access(c, domain))
        return;
    const bool read = method.equals("GET");
    if (!read && !method.equals("POST") && !method.equals("PUT")) {
        answer_unsupported_here(c, unsupported_line);
        return;
    }
    const int trunk = x.is_integer() ? x.to_int() : 0;
    if (!tbl_trunks.row_exists(trunk)) {
        // Nothing to show; nothing is made by a write either.
        answer_json(c, str("{}"));
        return;
    }
    if (!may_name(c, trunk, domain)) {
        answer_forbidden(c);
        return;
    }
    if (read)
        read_trunk(c, trunk);
    else
        write_trunk(c, trunk, body);
}
