// rest/system/script runs a text in the script heap, rest/system/getip
// tells a client the local address and port to reach the system by, and
// rest/system/http makes an outbound HTTP request for an administrator and
// relays its answer.
//
// The outbound request is asynchronous: the REST connection is answered
// from the web client's completion, which names it by its id (ids are
// never reused), so an answer for a connection closed meanwhile is
// dropped. A request the web client refuses before queuing it never
// completes; it is answered at once, so that the connection does not wait
// for nothing. Main thread, ctrl_run_mutex held.
#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "net/http_client.h"
#include "net/interfaces.h"
#include "core/ip_address.h"
#include "net/listeners.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "web/connection/connection_input.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/admin_endpoints.h"
#include "web/rest/rest_access.h"

namespace {

// Both time-outs of the outbound request, in ms.
constexpr int outbound_timeout_ms = 5000;

// The port of a listening setting: its last word that names one, as the
// listeners read it (a bare port, "address:port" or "[v6]:port"); 0 when
// no word does.
int setting_port(int setting)
{
    const str text = ctrl_read_registry(setting);
    int port = 0;
    for (int i = 0;; i++) {
        const str word = text.word(i, str(" "));
        if (word.is_empty())
            break;
        ip_address address;
        bool every_address = false;
        if (read_port_entry(word, address, every_address))
            port = address.port;
    }
    return port;
}

str relayed_answer(int status, const str& body, const http_headers& headers)
{
    str list;
    for (const http_header& h : headers.entries) {
        if (!list.is_empty())
            list.append_char(',');
        list.append(format("{\"name\":%j,\"value\":%j}", format_arg_str(h.name), format_arg_str(h.value)));
    }
    return format("{\"code\":%d,\"data\":%j,\"headers\":[%s]}", format_arg_int(status), format_arg_str(body),
                  format_arg_str(list));
}

void outbound_done(const str& context, const str&, const str&, int status, const str& body,
                   const http_headers& headers)
{
    auto found = connection_map.find(context.to_int64());
    if (found == connection_map.end())
        return;
    answer_json(found->second, relayed_answer(status, body, headers));
    answer_sent_later(found->second);
}

} // namespace

void rest_system_script(tcp_connection& c, const str& method, const str& body, const str&)
{
    if (!check_system_admin_strict(c, true)) {
        http_send_response_nocache(c, 403, str("Permission denied"), str(), str());
        return;
    }
    if (method != "POST") {
        answer_unsupported_here(c, "REST: Unsupported call for script");
        return;
    }
    const bool ran = hooks::run_script_text(body);
    http_send_response_nocache(c, 200, str("Ok"), str("text/plain"), str(ran ? "true" : "false"));
}

void rest_system_getip(tcp_connection& c, const str& method, const str&, const str& address, const str& port_kind)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method == "POST" || method == "PUT") {
        answer_json(c, str("{}"));
        return;
    }
    if (method != "GET") {
        answer_unsupported_here(c, "REST: Unsupported call for domain admins");
        return;
    }
    // Only an IPv4 literal is asked about; anything else gets the address
    // toward the public internet.
    str toward = is_address_literal(address) ? parse_ip(address) : str();
    if (toward.length() != 4)
        toward = parse_ip(str("8.8.8.8"));
    const str local = get_ip_adr(toward);
    int setting = setting::ip_http_port;
    if (port_kind == "tftp")
        setting = setting::ip_tftp_port;
    else if (port_kind == "https")
        setting = setting::ip_https_port;
    answer_json(c, format("{\"ip\":%j,\"port\":%d}", format_arg_str(ip_to_string(local, true)),
                          format_arg_int(setting_port(setting))));
}

void rest_system_http(tcp_connection& c, const str& method, const str& body)
{
    if (!check_system_admin(c)) {
        answer_forbidden(c);
        return;
    }
    if (method != "POST") {
        answer_unsupported_here(c, "REST: Unsupported request.");
        return;
    }
    const json_value request = json_request_body(body);
    str scheme, host, path;
    split_url(json_get_string(request, str("url")), scheme, host, path);
    str verb = json_get_string(request, str("method"));
    if (verb.is_empty())
        verb = str("GET");
    bool validate = true;
    if (request.kind == json_object) {
        auto member = request.object().find(str("validate"));
        if (member != request.object().end() && member->second.kind == json_bool)
            validate = member->second.flag;
    }
    const http_headers headers(json_get_string(request, str("header")));
    // Marked before the request is queued: a fetch that fails at once
    // answers (and clears the mark) inside the call.
    c.answer_pending = true;
    const bool queued = http_client_request_full(0, format("%d", format_arg_int64(c.id)), scheme, host, path, verb,
                                                 json_get_string(request, str("body")), headers, outbound_done,
                                                 outbound_timeout_ms, outbound_timeout_ms, 1, validate, true, str());
    if (!queued) {
        c.answer_pending = false;
        answer_json(c, relayed_answer(0, str(), http_headers()));
    }
}
