// The call button of a public web page: a visitor without an account calls
// the destination of a trunk that the domain set up for it. Every action
// carries the domain, the trunk and the trunk's line token, which only the
// page the domain generated knows.
#include "core/format.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_names.h"
#include "net/sip/name_addr.h"
#include "net/connection/tcp_connection.h"
#include "web/websocket/browser_phone.h"
#include "net/connection/webrtc_call.h"
#include "web/websocket/websocket_actions.h"

namespace {

str param(const json_value& params, const char* name)
{
    return json_get_string(params, str(name));
}

// The trunk the action names, when the line check passes; 0 otherwise.
int checked_trunk(const json_value& params)
{
    const str domain = param(params, "domain");
    const str trunk_text = param(params, "trunk");
    const str line = param(params, "line");
    if (domain.is_empty() || tbl_trunks.find_first(col::trunks::domain, domain) == 0)
        return 0;
    const int trunk = trunk_text.is_integer() ? trunk_text.to_int() : 0;
    if (trunk <= 0 || line.is_empty())
        return 0;
    // The trunk itself must be one of the named domain's: a token of
    // another domain's trunk calls nothing here.
    if (!(tbl_trunks.get(trunk, col::trunks::domain) == domain))
        return 0;
    return md5_hex(tbl_trunks.get(trunk, col::trunks::uuid)).left(8) == line ? trunk : 0;
}

bool safe_texts(const tcp_connection& c, const char* action, std::initializer_list<str> texts)
{
    for (const str& t : texts) {
        if (!is_sip_safe_text(t)) {
            PBX_LOG(fac_webserver, 4, "Websocket %d: %s with control characters refused", format_arg_int64(c.id),
                    format_arg_cstr(action));
            return false;
        }
    }
    return true;
}

void erase_call(tcp_connection& c, const str& call_id, const char* action)
{
    auto it = c.webrtc_calls.find(call_id);
    if (it == c.webrtc_calls.end())
        return;
    it->second.clear();
    PBX_LOG(fac_sip, 5, "Erase WebRTC %s %s", format_arg_cstr(action), format_arg_str(call_id));
    c.webrtc_calls.erase(it);
}

} // namespace

bool check_web_call_line(const str& domain, const str& trunk, const str& line)
{
    json_value params;
    params.kind = json_object;
    json_set_string(params, str("domain"), domain);
    json_set_string(params, str("trunk"), trunk);
    json_set_string(params, str("line"), line);
    return checked_trunk(params) != 0;
}

void action_web_sdp_packet(tcp_connection& c, const json_value& params)
{
    const int trunk = checked_trunk(params);
    if (trunk == 0)
        return;
    const str from_name = param(params, "from");
    const str call_id = param(params, "callid");
    const str line = param(params, "line");
    if (call_id.is_empty() || !safe_texts(c, "web-sdp-packet", {from_name, call_id, line}))
        return;
    for (const auto& [id, other] : connection_map)
        if (id != c.id && other.kind == connection_websocket && other.webrtc_calls.count(call_id))
            return;
    if (c.webrtc_calls.count(call_id))
        PBX_LOG(fac_sip, 1, "New WebRTC web-sdp-packet %s", format_arg_str(call_id));
    webrtc_call& call = c.webrtc_calls[call_id];
    call.sdp = json_get_string(json_get_object(params, str("sdp")), str("sdp"));
    const str domain = get_domain_name(param(params, "domain").to_int());
    str number = tbl_trunks.get(trunk, col::trunks::wrtc_dest_number);
    str name = tbl_trunks.get(trunk, col::trunks::wrtc_dest_name);
    if (number.is_empty())
        number = str("webrtc");
    if (name.is_empty())
        name = tbl_trunks.get(trunk, col::trunks::name);
    name_addr from(sip_uri(str("sip"), str("webrtc"), domain, str()));
    from.set_display_name(from_name.is_empty() ? str("Internet Call") : from_name);
    const sip_uri request_uri(str("sip"), number, domain, str());
    name_addr to(request_uri);
    to.set_display_name(name);
    webrtc_send_invite(call, call.sdp, from.to_text(), request_uri.to_text(), to.to_text(), call_id, c, str(), line);
}

void action_web_endcall(tcp_connection& c, const json_value& params)
{
    if (checked_trunk(params) == 0)
        return;
    const str call_id = param(params, "callid");
    auto it = c.webrtc_calls.find(call_id);
    // A call this connection does not hold is not its to end.
    if (it == c.webrtc_calls.end())
        return;
    if (!safe_texts(c, "web-endcall", {param(params, "line")}))
        return;
    webrtc_send_bye(it->second, param(params, "line"), c);
    erase_call(c, call_id, "web-endcall");
}

void action_web_bye_response(tcp_connection& c, const json_value& params)
{
    if (checked_trunk(params) == 0)
        return;
    const str call_id = param(params, "callid");
    auto it = c.webrtc_calls.find(call_id);
    if (it == c.webrtc_calls.end())
        return;
    webrtc_send_200_bye(it->second, c);
    erase_call(c, call_id, "web-bye-response");
}

void action_web_info(tcp_connection& c, const json_value& params)
{
    if (checked_trunk(params) == 0)
        return;
    const str dtmf = param(params, "dtmf");
    if (dtmf.is_empty())
        return;
    auto it = c.webrtc_calls.find(param(params, "callid"));
    if (it == c.webrtc_calls.end() || !safe_texts(c, "web-info", {dtmf, param(params, "line")}))
        return;
    webrtc_send_info(it->second, param(params, "line"), dtmf, c);
}
