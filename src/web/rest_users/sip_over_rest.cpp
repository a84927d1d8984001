#include "web/rest_users/sip_over_rest.h"

#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "pbx/account/accounts.h"
#include "server/received_sip.h"
#include "sip/packet_assembly.h"
#include "sip/sip_sending.h"
#include "net/connection/tcp_connection.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/query_params.h"
#include "web/rest/rest_access.h"
#include "web/rest_sip.h"

namespace {

const char* const unsupported_line = "REST: Unsupported call for user chat";

// A POST that waits for its final response.
struct waiting_request {
    int account = 0;
    str call_id;
    str cseq;
};

std::map<int64_t, std::vector<waiting_request>>& waiting = *new std::map<int64_t, std::vector<waiting_request>>;

const str& header_trim()
{
    static const str set(" \t");
    return set;
}

str packet_call_id(const str& packet)
{
    return packet.get_header(str("Call-ID"), str("i"), ':', header_trim());
}

// "1 REGISTER" whatever the blanks between number and method.
str packet_cseq(const str& packet)
{
    const str value = packet.get_header(str("CSeq"), ':', header_trim());
    str out;
    bool blank = false;
    for (int i = 0; i < value.length(); i++) {
        const char c = value.at(i);
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.is_empty())
            out.append_char(' ');
        blank = false;
        out.append_char(c);
    }
    return out;
}

bool is_final_response(const str& packet)
{
    if (packet.length() < 11 || !packet.substr(0, 8).equals("SIP/2.0 "))
        return false;
    const str code = packet.substr(8, 3);
    return code.is_digits() && code.to_int() >= 200;
}

} // namespace

std::map<int64_t, str>& rest_async_connections = *new std::map<int64_t, str>;

int async_sip_packet_count()
{
    return int(rest_async_connections.size());
}

bool rest_sip_register_waiver(int64_t connection_id, int account, const str& call_id)
{
    const auto it = waiting.find(connection_id);
    if (account == 0 || it == waiting.end())
        return false;
    for (const waiting_request& w : it->second)
        if (w.account == account && w.call_id.equals(call_id))
            return true;
    return false;
}

void rest_sip_forget_connection(int64_t connection_id)
{
    waiting.erase(connection_id);
    rest_async_connections.erase(connection_id);
}

void answer_rest_sip_request(int call_port, int64_t connection_id, const str& pieces, const str& rtp_port)
{
    if (rest_async_connections.count(connection_id) != 0)
        return;
    const auto found = connection_map.find(connection_id);
    const auto pending = waiting.find(connection_id);
    if (found == connection_map.end() || pending == waiting.end())
        return;
    tcp_connection& c = found->second;
    str cseq_method;
    const str packet = assemble_sip_packet(pieces, c.socket.get_local_address(), rtp_port, str("tcp"), cseq_method);
    if (!is_final_response(packet))
        return;
    const str call_id = packet_call_id(packet);
    const str cseq = packet_cseq(packet);
    std::vector<waiting_request>& requests = pending->second;
    for (auto w = requests.begin(); w != requests.end(); ++w) {
        if (!w->call_id.equals(call_id) || !w->cseq.equals(cseq))
            continue;
        const int domain = get_account_domain(w->account);
        requests.erase(w);
        if (requests.empty())
            waiting.erase(pending);
        http_send_response_nocache(c, 200, str("Ok"), str("application/json"), format("%j", format_arg_str(packet)));
        log_sip_packet(domain, call_port, packet, cseq_method, "Tx", c.socket.get_local_address(),
                       c.socket.get_peer_address(), c.is_tls);
        return;
    }
}

void rest_user_sip(tcp_connection& c, int account, const str& method, const str& body, const str& query)
{
    const int domain = get_account_domain(account);
    if (!check_account_access(c, account)) {
        http_send_response_nocache(c, 403, str("Permission Denied"), str(), str());
        return;
    }
    if (!method.equals("POST")) {
        answer_unsupported(c, unsupported_line, domain);
        return;
    }
    str async;
    get_query_param(query, str("async"), async);
    const json_value parsed = json_request_body(body);
    const str text = parsed.kind == json_string ? parsed.text : str();
    if (!text.is_empty()) {
        if (async.is_empty()) {
            waiting_request w;
            w.account = account;
            w.call_id = packet_call_id(text);
            w.cseq = packet_cseq(text);
            waiting[c.id].push_back(w);
        }
        post_received_sip(format("rest:%d", format_arg_int64(c.id)), text, c.socket.get_peer_address(),
                          c.socket.get_local_address(), str(c.is_tls ? "tls" : "tcp"));
    }
    if (!async.is_empty()) {
        rest_async_connections[c.id] = async;
        http_send_response_nocache(c, 200, str("Ok"), str(), str());
        return;
    }
    if (text.is_empty())
        http_send_response_nocache(c, 400, str("Bad Request"), str(), str());
}
