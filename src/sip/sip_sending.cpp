#include "sip/sip_sending.h"

#include <map>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/str_constant.h"
#include "db/schema.h"
#include "db/resultset.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/interfaces.h"
#include "net/sip_intake.h"
#include "net/udp_socket.h"
#include "net/watched_addresses.h"
#include "sip/message.h"
#include "sip/packet_assembly.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/websocket_frame.h"

namespace {

std::map<int, sip_log_filter>& domain_filters()
{
    static std::map<int, sip_log_filter> filters;
    return filters;
}

const sip_log_filter& filter_of(int domain)
{
    auto it = domain_filters().find(domain);
    if (it == domain_filters().end()) {
        it = domain_filters().emplace(domain, sip_log_filter()).first;
        it->second.load(tbl_domains.get(domain, col::domains::log_level));
    }
    return it->second;
}

bool is_wildcard(const str& address)
{
    for (int i = 0; i < address.length(); i++)
        if (address.at(i) != 0)
            return false;
    return true;
}

// A stream's local address as the peer is to see it.
ip_address stream_local_address(tcp_connection& connection, const ip_address& peer)
{
    ip_address local = connection.socket.get_local_address();
    local.ip = get_ip_replacement(peer.ip, local);
    return local;
}

}  // namespace

namespace {

// The last answers for a socket's address and a destination: the packets
// of a call leave one socket for the same few peers (the caller, the
// callee), and an answer changes only with local_address_generation, so it
// is asked of the routing list and its cache (a lock and a look-up) once,
// not for every packet. One set for each thread that sends; the oldest
// answer makes room for a new one.
struct local_address_answer {
    uint64_t generation = 0;   // none kept
    str socket_ip;
    str destination;
    str answer;
};

struct local_address_memo {
    static constexpr int size = 8;
    local_address_answer answers[size];
    int next = 0;
};

local_address_memo& local_address_memo_of_thread()
{
    thread_local local_address_memo memo;
    return memo;
}

}  // namespace

ip_address sip_udp_local_address(const udp_socket& socket, const ip_address& destination)
{
    ip_address local = socket.get_local_address();
    local_address_memo& memo = local_address_memo_of_thread();
    const uint64_t generation = local_address_generation();
    for (const local_address_answer& kept : memo.answers) {
        if (kept.generation == generation && kept.destination == destination.ip && kept.socket_ip == local.ip) {
            local.ip = kept.answer;
            return local;
        }
    }
    // An empty or all-zero address is a wildcard bind: the packet leaves
    // from whatever interface reaches the destination, so that one is named.
    const bool wildcard = is_wildcard(local.ip);
    str answer = wildcard ? get_ip_adr(destination.ip) : get_ip_replacement(destination.ip, local);
    // An empty answer of the system is asked again next time, as before.
    if (!wildcard || !answer.is_empty()) {
        local_address_answer& kept = memo.answers[memo.next];
        memo.next = (memo.next + 1) % local_address_memo::size;
        kept.generation = generation;
        kept.socket_ip = local.ip;
        // A copy of its own: the destination's bytes often lie in the block
        // of the event that named them, which the memo would keep alive.
        kept.destination = str(destination.ip.data(), destination.ip.length());
        kept.answer = answer;
    }
    local.ip = std::move(answer);
    return local;
}

void send_sip_udp(int domain, int call_port, udp_socket& socket, const ip_address& destination, const str& pieces,
                  const str& rtp_port)
{
    const ip_address local = sip_udp_local_address(socket, destination);
    str method;
    static const str udp("udp");
    const str text = assemble_sip_packet(pieces, local, rtp_port, udp, method);
    socket.set_destination(destination);
    socket.send(text);
    log_sip_packet(domain, call_port, text, method, "Tx", local, destination);
}

void send_sip_on_connection(tcp_connection& connection, int domain, int call_port, const str& pieces,
                            const str& rtp_port)
{
    const ip_address peer = connection.socket.get_peer_address();
    const ip_address local = stream_local_address(connection, peer);
    str method;
    const str& transport = connection.is_tls ? str_constant<"tls">() : str_constant<"tcp">();
    const str text = assemble_sip_packet(pieces, local, rtp_port, transport, method);
    connection.send(text);
    log_sip_packet(domain, call_port, connection.is_tls ? shorten_refer_notify_for_log(true, text) : text, method,
                   "Tx", local, peer, connection.is_tls);
}

void send_sip_to_webrtc(tcp_connection& connection, int domain, int call_port, const str& pieces,
                        const str& rtp_port)
{
    const ip_address peer = connection.socket.get_peer_address();
    const ip_address local = stream_local_address(connection, peer);
    str method;
    const str& transport = connection.is_tls ? str_constant<"tls">() : str_constant<"tcp">();
    const str text = assemble_sip_packet(pieces, local, rtp_port, transport, method);
    const str local_text = ip_to_string(local.ip, true);
    if (text.left(8) == "SIP/2.0 ")
        hooks::browser_sip_response(connection, text, local_text, rtp_port);
    else
        hooks::browser_sip_request(connection, text, local_text, rtp_port);
    log_sip_packet(domain, call_port, text, method, "Tx", local, peer, connection.is_tls);
}

bool websocket_send_to_account(int account, const str& text, resultset& app_tokens)
{
    bool sent = false;
    for (auto& [id, connection] : connection_map) {
        if (connection.kind != connection_websocket || connection.account_id != account)
            continue;
        if (!app_tokens.is_empty() && !connection.app_token.is_empty()) {
            for (auto it = app_tokens.begin(); it != app_tokens.end(); ++it) {
                if (tbl_apptokens.get(*it, col::apptokens::token) == connection.app_token) {
                    app_tokens.erase(*it);
                    break;
                }
            }
        }
        websocket_send(connection, 1, text);
        sent = true;
    }
    return sent;
}

void drop_domain_sip_filter(int domain)
{
    domain_filters().erase(domain);
}

namespace {

// Whether the packet holds anything but blanks, tabs and line ends; asked of
// every packet sent, so it reads bytes rather than making a trimmed copy.
bool has_text(const str& packet)
{
    for (int i = 0; i < packet.length(); i++) {
        switch (packet.at(i)) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            continue;
        default:
            return true;
        }
    }
    return false;
}

}  // namespace

void log_sip_packet(int domain, int call_port, const str& packet, const str& cseq_method, const char* direction,
                    const ip_address& source, const ip_address& destination, bool secure)
{
    if (!has_text(packet))
        return;
    const bool has_port = call_port >= 0 && call_port < 1024;
    // The capture is handed the packet itself, not a copy, unless it went
    // over TLS.
    if (has_port && secure)
        hooks::call_port_sip_packet(call_port, hide_log_secrets(packet), source, destination);
    else if (has_port)
        hooks::call_port_sip_packet(call_port, packet, source, destination);
    int category = setting::log_sip_other;
    if (cseq_method == sip_names::register_)
        category = setting::log_sip_register;
    else if (has_port)
        category = setting::log_sip_dialog;
    else if (cseq_method == sip_names::subscribe || cseq_method == sip_names::notify)
        category = setting::log_sip_subnot;
    str line;
    // Authorization values and SDES keys never reach a log.
    str shown;
    if (is_log_enabled(fac_packets, 5) &&
        (ctrl_registry_cell(category) != "false" || is_watched_address(destination.ip))) {
        line = format("SIP %s %s:", format_arg_cstr(direction), format_arg_str(destination.to_string()));
        shown = hide_log_secrets(packet);
        log_add_message_global(fac_packets, 5, 0, line, shown);
    }
    if (domain != 0 && is_domain_log_enabled(fac_packets, 5, domain) &&
        filter_of(domain).accepts(cseq_method, destination, has_port ? call_port : 1024)) {
        if (line.is_empty()) {
            line = format("SIP %s %s:", format_arg_cstr(direction), format_arg_str(destination.to_string()));
            shown = hide_log_secrets(packet);
        }
        log_add_message_domain(fac_packets, 5, domain, line, shown);
    }
}

void log_sip_rx(int domain, int call_port, const ip_address& peer, const str& packet)
{
    if (domain == 0 || !filter_of(domain).accepts(str("INVITE"), peer, call_port))
        return;
    log_add_message_domain(fac_packets, 5, domain, format("SIP Rx %s:", format_arg_str(peer.to_string())),
                           hide_log_secrets(packet));
}
