// The queue's window to the outside: the JSON list of a queue's calls, the
// change notices of the browser clients that watch a queue, the push of
// call events to the queue's event URL (JSON or SOAP), the CSTA agent
// state, the waiting callers, the managers and the memory report.
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_log.h"
#include "pbx/attendant/do_not_disturb.h"
#include "pbx/locale/display_text.h"
#include "pbx/account/permissions.h"
#include "pbx/registrar/registrar_contacts.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/websocket_frame.h"
#include "pbx/outside/soap_callouts.h"

namespace {

int decimal_of(const str& text)
{
    return text.is_integer() ? text.to_int() : 0;
}

int acd_row_of(int acd)
{
    return decimal_of(tbl_users.get(acd, col::users::id));
}

str name_or_empty(const str& account_text)
{
    const int account = decimal_of(account_text);
    return account > 0 ? get_account_name(account) : str();
}

void push_done(const str&, const str&, const str&, int status, const str&, const http_headers&)
{
    PBX_LOG(fac_webclient, 8, "ACD: Received http code %d", format_arg_int(status));
}

void fill_event(acd_notification& event, int call, const str& state)
{
    event.callid = tbl_cobjs.get(call, col::cobjs::id);
    event.from = tbl_cobjs.get(call, col::cobjs::from);
    event.to = tbl_cobjs.get(call, col::cobjs::to);
    event.state = state.is_empty() ? tbl_cobjs.get(call, col::cobjs::is) : state;
    event.extension = name_or_empty(tbl_cobjs.get(call, col::cobjs::ia));
    const time_ms queued = parse_seconds_ms(tbl_cobjs.get(call, col::cobjs::i7));
    const time_ms now = time_ms::now();
    event.duration = now.value > queued.value ? int64_t((now.value - queued.value) / 1000) : 0;
    event.agent = name_or_empty(tbl_cobjs.get(call, col::cobjs::i3));
}

}  // namespace

str acd_calls_json(int acd)
{
    std::vector<str> calls;
    for (const int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(acd))) {
        if (!tbl_cobjs.get(call, col::cobjs::nolog).is_empty())
            continue;
        std::vector<str> missed;
        for (const str& item : acd_split_blanks(tbl_cobjs.get(call, col::cobjs::missed)))
            if (!item.is_empty())
                missed.push_back(format("%j", format_arg_str(name_or_empty(item))));
        calls.push_back(format(
            "{\"id\":%d,\"pickup\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"ivr\":%j,\"ring\":%j,\"talk\":%j,"
            "\"state\":%j,\"lang\":%j,\"color\":%j,\"missed\":%j,\"extension\":%j}",
            format_arg_int(call), format_arg_int(decimal_of(tbl_cobjs.get(call, col::cobjs::leg))),
            format_arg_str(tbl_cobjs.get(call, col::cobjs::from)), format_arg_str(tbl_cobjs.get(call, col::cobjs::to)),
            format_arg_str(tbl_cobjs.get(call, col::cobjs::ss)), format_arg_str(tbl_cobjs.get(call, col::cobjs::dw)),
            format_arg_str(tbl_cobjs.get(call, col::cobjs::dr)), format_arg_str(tbl_cobjs.get(call, col::cobjs::dt)),
            format_arg_str(tbl_cobjs.get(call, col::cobjs::is)), format_arg_str(tbl_cobjs.get(call, col::cobjs::lang)),
            format_arg_str(tbl_cobjs.get(call, col::cobjs::i8).word(0, str(" "))), format_arg_json_list(missed),
            format_arg_str(name_or_empty(tbl_cobjs.get(call, col::cobjs::ia)))));
    }
    return format("{\"name\":%j,\"now\":%s,\"calls\":%j}", format_arg_str(get_account_name(acd)),
                  format_arg_str(format_seconds_ms(time_ms::now())), format_arg_json_list(calls));
}

void acd_watch_changes(int acd, int64_t connection, bool subscribe)
{
    auto& subs = acd_containers().acd_change_subs;
    if (subscribe) {
        subs[acd].insert(connection);
        return;
    }
    const auto found = subs.find(acd);
    if (found == subs.end())
        return;
    found->second.erase(connection);
    if (found->second.empty())
        subs.erase(found);
}

void acd_send_user_change(int acd)
{
    auto& subs = acd_containers().acd_change_subs;
    const auto found = subs.find(acd);
    if (found == subs.end())
        return;
    const str notice = format("{\"action\":\"user-change\",\"acds\":%j}", format_arg_str(get_account_name(acd)));
    std::vector<int64_t> gone;
    for (const int64_t id : found->second) {
        const auto connection = connection_map.find(id);
        if (connection == connection_map.end())
            gone.push_back(id);
        else
            websocket_send(connection->second, 1, notice);
    }
    for (const int64_t id : gone)
        acd_watch_changes(acd, id, false);
}

void acd_push_event(int acd, int call, const str& state, const str& reason)
{
    const str url = tbl_acds.get(acd_row_of(acd), col::acds::soap_welcome);
    if (url.is_empty())
        return;
    acd_notification event;
    fill_event(event, call, state);
    if (!reason.is_empty())
        event.reason = reason;
    const int colon = url.find_char(':');
    const str scheme = colon < 0 ? url : url.left(colon);
    const str rest = colon < 0 ? str() : url.substr_from(colon + 1).trim_left_char('/');
    bool json = false;
    str full;
    if (scheme == "json" || scheme == "jsons") {
        json = true;
        full = (scheme == "json" ? str("http://") : str("https://")) + rest;
    } else if (scheme == "soap" || scheme == "soaps") {
        full = (scheme == "soap" ? str("http://") : str("https://")) + rest;
    } else {
        full = url;
    }
    str url_scheme, host, path;
    split_url(full, url_scheme, host, path);
    http_headers headers;
    str body;
    const str queue = get_account_name(acd);
    if (json) {
        headers.add(str("Content-Type"), str("application/json"));
        body = acd_welcome_json(queue, event);
    } else {
        headers.add(str("SOAPAction"), str("IvrInput"));
        headers.add(str("Content-Type"), str("text/xml"));
        body = soap_acd_welcome_request(queue, event);
    }
    http_client_request(get_account_domain(acd), str("acd"), url_scheme, host, path, str("POST"), body, headers,
                        push_done, 1);
}

str acd_agent_csta_state(int agent, int recover)
{
    if (is_dnd_active(agent, 0))
        return str("dnd");
    contact_lists contacts;
    get_account_contacts(agent, contacts);
    if (contacts.is_empty())
        return str("not registered");
    const str avail = get_account_setting(agent, col::extensions::avail);
    if (!avail.is_empty()) {
        const time_ns ended = time_from_hex(avail);
        const time_ns now = monotonic_now();
        // An end later than now was written before a machine restart: no
        // wrap-up.
        if (ended.value <= now.value && ns_diff_seconds(now, ended) < recover)
            return str("agentWorkingAfterCall");
    }
    if (tbl_legs.first_match(col::legs::ext, decimal_key(agent)) > 0)
        return str("agentBusy");
    return str("agentReady");
}

str acd_agent_state_by_name(int domain, int acd, const str& name)
{
    const int agent = find_account(domain, name);
    if (agent <= 0 || !acd_all_agents(domain, acd).contains(agent))
        return str("agentNull");
    int recover = decimal_of(tbl_acds.get(acd_row_of(acd), col::acds::recover_time));
    if (recover <= 0)
        recover = 5;
    return acd_agent_csta_state(agent, recover);
}

std::set<str> acd_waiting_callers(int acd)
{
    std::set<str> callers;
    const int domain = get_account_domain(acd);
    for (const int call : tbl_cobjs.find_all(col::cobjs::iu, decimal_key(acd))) {
        const str is = tbl_cobjs.get(call, col::cobjs::is);
        if (is != "waiting" && is != "next" && is != "init")
            continue;
        const str text = format_party_text(tbl_cobjs.get(call, col::cobjs::from), domain, str());
        if (!text.is_empty())
            callers.insert(text);
    }
    return callers;
}

resultset acd_managers(int acd)
{
    resultset managers;
    const int domain = get_account_domain(acd);
    for (const int row : tbl_group_permissions.find_all(col::group_permissions::name, str("acd"))) {
        const int group = decimal_of(tbl_group_permissions.get(row, col::group_permissions::ref));
        if (decimal_of(tbl_groups.get(group, col::groups::domain)) == domain && can_access_group(group, acd))
            managers.merge(get_group_members(group));
    }
    return managers;
}

str acd_meminfo()
{
    const acd_state& s = acd_containers();
    size_t cached = 0;
    for (const auto& entry : s.acd_cache)
        cached += entry.second.size();
    return format("{\"tried_outbound\":%s,\"user_logged_into\":%s,\"acd_change_subs\":%s,\"acd_cache\":%s}",
                  format_arg_str(str(uint64_t(s.tried_outbound.size()), 0)),
                  format_arg_str(str(uint64_t(s.user_logged_into.size()), 0)),
                  format_arg_str(str(uint64_t(s.acd_change_subs.size()), 0)), format_arg_str(str(uint64_t(cached), 0)));
}
