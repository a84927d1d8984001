// send_packet: the exit of every SIP message of the server half. It works on
// a message of its own (a copy, or the one its caller gave up): CSeq, Via
// and branch for a request, the transaction record, and
// one of three ways out (a WebSocket leg at once, a connection-oriented
// connection at once, everything else through routing).
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <utility>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/mutex.h"
#include "core/never_destroyed.h"
#include "core/ip_address.h"
#include "core/str_constant.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/cseq_table.h"
#include "net/framing.h"
#include "net/listeners.h"
#include "net/sip/host_port.h"
#include "net/sip/uri.h"
#include "sip/pattern.h"
#include "sip/pending_packet.h"
#include "sip/port_link.h"
#include "sip/routing.h"
#include "sip/send_events.h"
#include "sip/short_search.h"
#include "sip/sip_entry.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/threads.h"

namespace {

const str branch_prefix(";branch=z9hG4bK-");
const str loopback_proxy("sip:loopback");

// Where a request for the loopback proxy goes: this server's own SIP
// socket. A request without a connection leaves on the first IPv4 UDP
// listener, so the loopback packet goes to that listener's port on
// 127.0.0.1 and arrives from its own address and port, which is how the
// dispatch knows it for one of ours. A server still on the standard port
// sends it to 5060 as ever; one whose SIP port was moved reaches itself
// rather than whatever answers on 5060.
str loopback_candidate()
{
    int port = 5060;
    const str& setting = srv_registry_cell(setting::ip_sip_udp_port);
    for (int i = 0;; i++) {
        const str entry = setting.field(i, ' ');
        if (entry.is_empty())
            break;
        ip_address address;
        bool every_address = false;
        if (read_port_entry(entry, address, every_address) && (every_address || address.ip.length() == 4)) {
            port = address.port;
            break;
        }
    }
    return format("udp 127.0.0.1 %d", format_arg_int(port));
}

// Whether the first n bytes of a connection text are one of the kinds that
// carry a message at once, without routing. Every message sent asks: the
// bytes are read where they lie (without pinning the text's block, which
// may be a received packet's).
bool is_connection_kind(const str& connection, int n)
{
    // The kinds packed as little-endian words of their bytes: one compare
    // for each, and none at all for a text of another length (an empty
    // connection, the common case, or a routing line).
    constexpr auto word = [](const char (&k)[4]) {
        return uint32_t(uint8_t(k[0])) | uint32_t(uint8_t(k[1])) << 8 | uint32_t(uint8_t(k[2])) << 16;
    };
    constexpr auto word4 = [](const char (&k)[5]) {
        return uint32_t(uint8_t(k[0])) | uint32_t(uint8_t(k[1])) << 8 | uint32_t(uint8_t(k[2])) << 16 |
               uint32_t(uint8_t(k[3])) << 24;
    };
    if (n != 3 && n != 4)
        return false;
    const unsigned char* b = connection.bytes();
    uint32_t w = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
    if (n == 3)
        return w == word("tcp") || w == word("tls") || w == word("ttc") || w == word("ttl") || w == word("fcm");
    w |= uint32_t(b[3]) << 24;
    return w == word4("ctcp") || w == word4("ctls");
}

bool is_tcp_kind(const str& kind)
{
    return kind == "tcp" || kind == "ctcp" || kind == "ttc";
}

// Our own Via: sent-by placeholders that the control half fills from the
// socket it sends on. OPTIONS carries the alias placeholder and no rport
// (keep-alive probes of trunks must not change their NAT binding view).
str our_via(const sip_message& m, const str& prefix, const str& branch)
{
    static constexpr char sent_by[] = "{x-pre-adr}:{x-pre-port}";
    static constexpr char alias[] = "{x-pre-alias}";
    static constexpr char rport[] = ";rport";
    const bool options = m.method == sip_names::options;
    const bool with_rport = !options && srv_registry_cell(setting::no_rport) != "true";
    // Built in one block: every request sent passes here.
    str v;
    v.reserve(prefix.length() + int(sizeof sent_by - 1) + int(sizeof alias - 1) + branch.length() +
              int(sizeof rport - 1));
    v.append(prefix);
    v.append_bytes(sent_by, int(sizeof sent_by - 1));
    if (options)
        v.append_bytes(alias, int(sizeof alias - 1));
    v.append(branch);
    if (with_rport)
        v.append_bytes(rport, int(sizeof rport - 1));
    return v;
}

// Four dot-separated decimal fields of 0 to 255, nothing else: the form
// that routing takes as an address as it stands.
bool is_ipv4_literal(const str& host)
{
    int fields = 0, digits = 0, value = 0;
    for (int i = 0; i <= host.length(); i++) {
        const int c = i < host.length() ? host.at(i) : '.';
        if (c == '.') {
            if (digits == 0 || value > 255 || ++fields > 4)
                return false;
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            value = value * 10 + (c - '0');
            digits++;
        } else {
            return false;
        }
    }
    return fields == 4;
}

bool is_port_index(int port)
{
    return port >= 0 && port < 1024;
}

// The record of a response to anything but INVITE only waits to answer
// repeats of its request and then goes: its end needs no precision. Such
// ends fall on a grid, so that the records of the many transactions of a
// busy second end together, in one wake-up of the SIP timer thread rather
// than one each.
constexpr int64_t cleanup_grid_ns = int64_t(250) * 1000000;

void arm_transaction_timer(const pending_packet_ptr& p, const sip_message& m)
{
    const int64_t delay = ms_to_ns(transaction_timeout_ms(m));
    callback_argument work(pending_packet_timeout, p);
    if (m.is_request || m.cseq_method == sip_names::invite) {
        p->transaction_timer.callback(sip_timer_queue, delay, std::move(work));
        return;
    }
    time_ns due = time_ns::now();
    due += delay;
    if (due.value > 0 && due.value <= INT64_MAX - cleanup_grid_ns)
        due.value = (due.value + cleanup_grid_ns - 1) / cleanup_grid_ns * cleanup_grid_ns;
    p->transaction_timer.callback_at(sip_timer_queue, due, std::move(work));
}

str address_text(const ip_address& a)
{
    return ip_to_string(a.ip, true);
}

// Step 1: a WebSocket leg's message goes to the control half at once.
void send_ws_leg(const sip_message& message)
{
    sip_message copy = message;
    if (is_port_index(copy.port)) {
        const int index = copy.port;
        if (call_port_ws_peer(index)) {
            if (!copy.is_request) {
                const int media = call_port_media_port(index, true);
                hooks::send_sip_on_connection(copy.domain, index, copy.connection, copy.encode(str("udp")),
                                              copy.cseq_method, media, true, copy.call_id, str(), str(), ip_address(),
                                              str());
                return;
            }
            if (call_port_in_call(index, copy.call_id)) {
                // Delivered once, whatever the method: a browser leg takes
                // each request from its port's post alone.
                hooks::send_sip_on_connection(copy.domain, index, copy.connection, copy.encode(str("udp")),
                                              copy.cseq_method, call_port_media_port(index, false), true, str(),
                                              str(), str(), ip_address(), str());
                return;
            }
        } else if (copy.is_request && copy.request_uri.get_param(str("wrtc")) == "true" &&
                   copy.method == sip_names::invite) {
            const int media = call_port_media_port(index, true);
            hooks::send_sip_on_connection(copy.domain, index, copy.connection, copy.encode(str("tls")),
                                          copy.cseq_method, media, true, copy.call_id,
                                          copy.from.get_uri().get_user_or_number(), copy.from.get_display_name(),
                                          ip_address(), str());
            return;
        }
    }
    hooks::send_sip_on_connection(copy.domain, copy.port, copy.connection, copy.encode(str("udp")), copy.cseq_method,
                                  0, false, str(), str(), str(), ip_address(), str());
}

// RFC 3261 18.1.1: a request whose connection has closed may go over a new
// connection to the next hop (the first Route, else the Request-URI: a
// registered phone's Contact). Only the control half knows that the
// connection has gone, so the request carries that hop along; a host that
// is no address literal gives no address (the control half resolves
// nothing), and the control half then logs that it cannot reach it.
void next_hop_of(const sip_message& copy, const str& kind, ip_address& address, str& host)
{
    const sip_uri hop = copy.strict_route || copy.route.empty() ? copy.request_uri : copy.route.front().get_uri();
    const str maddr = hop.get_param(str_constant<"maddr">());
    host = maddr.is_empty() ? hop.get_host() : maddr;
    const str port = hop.get_port();
    if (!is_address_literal(host))
        return;
    const bool secure = kind == "tls" || hop.get_scheme().equals_nocase("sips");
    address.ip = parse_ip(host);
    address.port = port.is_empty() ? (secure ? 5061 : 5060) : port.to_int();
    if (!port.is_empty() && (!port.is_digits() || port.length() > 5 || address.port < 1 || address.port > 65535))
        address = ip_address();
}

str trimmed_span(const str& text, int from, int to, bool blanks_only);

// RFC 3261 18.2.2: the answer to a request whose connection has closed
// goes over a new connection to the address its top Via names: the
// "received" address, else the sent-by host, with the sent-by port (the
// transport's default without one). The "rport" of a stream is the source
// port of the closed connection, where nothing listens. A host that is no
// address literal gives no address, as for a request.
void via_hop_of(const sip_message& copy, const str& kind, ip_address& address, str& host)
{
    if (copy.via.empty())
        return;
    static const str name_received("received");
    static const str* const names[] = {&name_received};
    const str& top = copy.via.front();
    const int blank = top.find_char(' ');
    if (blank < 0)
        return;
    const str rest = trimmed_span(top, blank + 1, top.length(), false);
    const int semicolon = rest.find_char(';');
    str received[1];
    if (semicolon >= 0)
        get_list_params(rest.substr_from(semicolon + 1), names, received, 1, ';');
    str sent_by_host, sent_by_port;
    split_host_port(semicolon < 0 ? rest : trimmed_span(rest, 0, semicolon, true), sent_by_host, sent_by_port);
    host = received[0].is_empty() ? sent_by_host : received[0];
    if (!is_address_literal(host))
        return;
    address.ip = parse_ip(host);
    const bool secure = kind == "tls" || top.left(blank).equals_nocase("SIP/2.0/TLS");
    address.port = sent_by_port.is_empty() ? (secure ? 5061 : 5060) : sent_by_port.to_int();
    if (!sent_by_port.is_empty() &&
        (!sent_by_port.is_digits() || sent_by_port.length() > 5 || address.port < 1 || address.port > 65535))
        address = ip_address();
}

// Step 3: at once on a connection-oriented connection; no retransmission.
void send_on_connection(std::unique_ptr<sip_message>& message, const str& kind)
{
    sip_message& copy = *message;
    srv_run_mutex.must_own("send_packet", 2);
    if (!copy.is_request && copy.status >= 180 && copy.status <= 299 && copy.cseq_method == sip_names::invite)
        hooks::keep_connection(copy.connection, srv_registry_cell(setting::max_call_duration).to_int());
    if (copy.is_request) {
        const str branch = make_branch(branch_prefix, copy);
        const str prefix(is_tcp_kind(kind) ? "SIP/2.0/TCP " : "SIP/2.0/TLS ");
        copy.via.insert(copy.via.begin(), our_via(copy, prefix, branch));
    }
    pending_packet_ptr p(new pending_packet(std::move(message)));
    sip_message& m = p->message();
    link_pending_packet(m.call_id, p);
    p->destination.port = 0;
    p->backoff = 1;
    arm_transaction_timer(p, m);
    int media = 0;
    if (is_port_index(m.port)) {
        const int domain = call_port_domain(m.port);
        if (domain > 0)
            m.domain = domain;
        media = call_port_media_port(m.port, true);
    }
    p->retransmit_timer.clear();
    const bool trusted = is_port_index(m.port) && (m.is_request || (m.status >= 180 && m.status <= 299));
    // Only a connection that a peer opened to us can be gone for good: our
    // own client connections are opened again by the control half.
    ip_address next_hop;
    str next_host;
    if (kind == "tcp" || kind == "tls") {
        if (m.is_request)
            next_hop_of(m, kind, next_hop, next_host);
        else
            via_hop_of(m, kind, next_hop, next_host);
    }
    hooks::send_sip_on_connection(m.domain, m.port, m.connection, m.encode(kind), m.cseq_method, media, trusted,
                                  m.call_id, m.from.get_uri().get_user_or_number(), m.from.get_display_name(),
                                  next_hop, next_host);
}

// Step 4, item 5: each preset destination line is a candidate, in order.
void add_preset_lines(pending_packet& p, const str& preset)
{
    str lines = preset;
    while (!lines.is_empty()) {
        const str line = lines.pop_line();
        if (line.is_empty())
            continue;
        p.candidates.push_back(line);
        if (p.resolve_limit <= 99)
            p.resolve_limit += 4;
    }
}

// Step 4, item 7: the candidates of the request's target.
void add_target_candidates(pending_packet& p, const sip_message& copy)
{
    // The target is read where it lies: only a proxy's URI is made here.
    sip_uri own;
    const sip_uri* target = &own;
    bool has_own = false;
    if (copy.strict_route || copy.route.empty()) {
        if (copy.outbound_proxy == loopback_proxy) {
            p.candidates.push_back(loopback_candidate());
        } else if (!copy.outbound_proxy.is_empty()) {
            own.assign(copy.outbound_proxy);
            if (own.get_scheme().is_empty())
                own.assign(str("sip:") + copy.outbound_proxy);
        } else {
            const sip_uri& uri = copy.request_uri;
            const str domain = uri.get_param(str_constant<"enum">()).equals_nocase("true")
                                   ? make_enum_domain(uri.get_user_or_number(), uri.get_host())
                                   : str();
            if (!domain.is_empty()) {
                PBX_LOG(fac_sip, 8, "Converting phone %s into %s", format_arg_str(uri.get_user_or_number()),
                        format_arg_str(domain));
                p.candidates.push_back(str("enum ") + domain);
                has_own = true;
            } else {
                target = &uri;
            }
        }
    } else {
        target = &copy.route.front().get_uri();
    }
    if (has_own)
        return;
    p.target_host = target->get_host();
    const str maddr = target->get_param(str_constant<"maddr">());
    if (!maddr.is_empty()) {
        str transport = target->get_param(str_constant<"transport">()).to_lower();
        if (transport.is_empty())
            transport = str("udp");
        str port = target->get_port();
        if (port.is_empty())
            port = str(transport == "tls" ? "5061" : "5060");
        const str rest = str(" ") + transport + " " + maddr + " " + port;
        p.candidates.push_back(str("aaaa") + rest);
        p.candidates.push_back(str("a") + rest);
        return;
    }
    if (add_url_candidate(p, *target))
        return;
    const str text = target->to_text();
    str line;
    line.reserve(4 + text.length());
    line.append_bytes("url ", 4);
    line.append(text);
    p.candidates.push_back(std::move(line));
}

// Step 4: a routed request.
void send_routed_request(std::unique_ptr<sip_message>& held)
{
    const sip_message& message = *held;
    const char* missing = message.from.get_uri().is_empty() ? "From"
                          : message.to.get_uri().is_empty() ? "To"
                          : message.call_id.is_empty()      ? "Call-ID"
                                                            : nullptr;
    if (missing) {
        PBX_LOG(fac_sip, 3, "send_packet %s: %s missing %s", format_arg_str(log_outside_text(message.method)),
                format_arg_cstr(missing), format_arg_str(log_outside_text(message.call_id)));
        return;
    }
    // The record takes the message now; it is finished where it lies.
    pending_packet_ptr p(new pending_packet(std::move(held)));
    sip_message& copy = p->message();
    link_pending_packet(copy.call_id, p);
    p->destination.port = 0;
    p->backoff = 1;
    p->retransmit = copy.method != sip_names::ack;
    arm_transaction_timer(p, copy);
    str branch = make_branch(branch_prefix, copy);
    if (!copy.route_steps.is_empty()) {
        add_preset_lines(*p.get(), copy.route_steps);
    } else {
        if (copy.method == sip_names::cancel) {
            auto range = pending_packets.equal_range(copy.call_id);
            for (auto it = range.first; it != range.second; ++it) {
                const pending_packet& invite = *it->second.get();
                if (invite.is_request() && invite.cseq() == copy.cseq && invite.from_tag() == copy.from.get_tag() &&
                    invite.transport.is_set()) {
                    p->candidates.push_back(invite.transport.name() + " " + address_text(invite.destination) + " " +
                                            str(invite.destination.port, 0));
                    if (!invite.via().empty())
                        branch = str(";branch=") + via_param(invite.via().front(), str("branch"));
                    break;
                }
            }
        }
        add_target_candidates(*p.get(), copy);
    }
    copy.via.insert(copy.via.begin(), our_via(copy, str_constant<"SIP/2.0/XXX ">(), branch));
    p->connection = copy.connection;
    route_pending_packet(p);
}

// One candidate line: its words joined by blanks, built in one block.
str candidate_line(std::initializer_list<const str*> words)
{
    int length = 0;
    for (const str* word : words)
        length += word->length() + 1;
    str line;
    line.reserve(length);
    bool first = true;
    for (const str* word : words) {
        if (!first)
            line.append_char(' ');
        line.append(*word);
        first = false;
    }
    return line;
}

// The view [from, to) of text with the bytes of " \t\r\n" (only blanks
// and tabs when blanks_only) taken off both ends, as trim gives it.
str trimmed_span(const str& text, int from, int to, bool blanks_only)
{
    const unsigned char* p = text.bytes();
    const auto is_trimmed = [blanks_only](unsigned char c) {
        return c == ' ' || c == '\t' || (!blanks_only && (c == '\r' || c == '\n'));
    };
    while (from < to && is_trimmed(p[from]))
        from++;
    while (to > from && is_trimmed(p[to - 1]))
        to--;
    if (from == 0 && to == text.length())
        return text;
    return from < to ? text.substr(from, to - from) : str();
}

// Step 5, item 3 to 6: the candidate lines of a response from its top Via
// (and the connection it came on). False when a line was logged on the way:
// such lines are made again each time, with their log lines.
bool make_via_candidates(std::vector<str>& candidates, const str& top, const str& connection)
{
    // Separators, names and transports only read, made once: every
    // response passes here.
    static const str name_received("received");
    static const str name_maddr("maddr");
    static const str name_rport("rport");
    static const str* const names[] = {&name_received, &name_maddr, &name_rport};
    static const str udp("udp"), tcp("tcp"), tls("tls");
    static const str sip_port("5060"), sips_port("5061");
    bool logged = false;
    // The protocol is the first word and the rest starts at the second;
    // blanks and tabs may stand around the protocol's slashes.
    const unsigned char* b = top.bytes();
    const int n = top.length();
    str written_protocol;
    const int i = via_sent_by_start(top, &written_protocol);
    int protocol_at = 0;
    while (protocol_at < n && (b[protocol_at] == ' ' || b[protocol_at] == '\t'))
        protocol_at++;
    const str rest = i < n ? top.substr_from(i) : str();
    const int semicolon = rest.find_char(';');
    const str sent_by = trimmed_span(rest, 0, semicolon < 0 ? rest.length() : semicolon, true);
    str found[3];
    if (semicolon >= 0)
        get_list_params(rest.substr_from(semicolon + 1), names, found, 3, ';');
    const str& received = found[0];
    const str& maddr = found[1];
    const str& rport = found[2];
    str sent_by_host, sent_by_port;
    split_host_port(sent_by, sent_by_host, sent_by_port);

    // The protocol is compared as its words make it (letters in any case);
    // only an unknown one is cut out as written, for its log line and its
    // transport word.
    str transport;
    const unsigned char* protocol_bytes = written_protocol.bytes();
    const int protocol_length = written_protocol.length();
    if (bytes_equal_nocase(protocol_bytes, protocol_length, "sip/2.0/udp", 11))
        transport = udp;
    else if (bytes_equal_nocase(protocol_bytes, protocol_length, "sip/2.0/tcp", 11))
        transport = tcp;
    else if (bytes_equal_nocase(protocol_bytes, protocol_length, "sip/2.0/tls", 11))
        transport = tls;
    else {
        const str protocol = top.substr(protocol_at, i - protocol_at).trim(str(" \t"));
        // The Via is the sender's text: a fault of its packet, not of ours.
        PBX_LOG(fac_sip, 3, "Unsupported transport layer in %s", format_arg_str(log_outside_text(protocol)));
        logged = true;
        transport = protocol.word(3, str(" /\t"));
    }
    str port = sent_by_port;
    if (port.is_empty())
        port = transport == tls ? sips_port : sip_port;
    if (!rport.is_empty())
        port = rport;

    if (!connection.is_empty() && (transport == "tcp" || transport == "tls")) {
        candidates.push_back(transport + " " + get_host_part(connection) + " " +
                               get_port_part(connection));
    } else if (!maddr.is_empty()) {
        const str maddr_port = port.is_integer() ? port : sip_port;
        candidates.push_back(str("aaaa ") + transport + " " + maddr + " " + maddr_port);
        candidates.push_back(str("a ") + transport + " " + maddr + " " + maddr_port);
    } else if (!received.is_empty()) {
        str received_port = sent_by_port.is_integer() ? sent_by_port : sip_port;
        if (!rport.is_empty())
            received_port = rport;
        if (!transport.is_empty())
            candidates.push_back(candidate_line({&transport, &received, &received_port}));
    } else if (transport == "udp" || transport == "tcp" || transport == "tls") {
        const str& host = sent_by_host;
        if (is_ipv4_literal(host) && port.is_digits()) {
            // An IPv4 address needs no resolving: the address steps would
            // drop the AAAA line and turn the A line into this one, after
            // building and reading both, for every response.
            candidates.push_back(candidate_line({&transport, &host, &port}));
        } else {
            candidates.push_back(str("aaaa ") + transport + " " + host + " " + port);
            candidates.push_back(str("a ") + transport + " " + host + " " + port);
        }
    } else {
        PBX_LOG(fac_sip, 5, "Unsupported transport layer %s", format_arg_str(log_outside_text(top)));
        logged = true;
    }
    return !logged;
}

// Where the value of the first ";branch=" of a Via starts and ends; false
// when there is none or its value is not all token bytes (then nothing in
// it can read as another parameter).
bool branch_value_span(const unsigned char* b, int n, int& from, int& to)
{
    static constexpr char name[] = ";branch=";
    constexpr int name_length = int(sizeof name - 1);
    // Found by its '=': a Via holds few of them.
    const unsigned char* found = n >= name_length ? find_short(b, size_t(n), name, size_t(name_length), 7) : nullptr;
    if (found == nullptr)
        return false;
    from = int(found - b) + name_length;
    to = from;
    while (to < n && b[to] != ';') {
        if (!token_chars.has(b[to]))
            return false;
        to++;
    }
    return true;
}

// Two top Vias that give the same candidate lines: the same text, or the
// same but for the value of their branch, which names the transaction and
// not where its responses go (every transaction of a peer has its own).
bool same_via_but_branch(const str& a, const str& b)
{
    if (a == b)
        return true;
    const unsigned char* pa = a.bytes();
    const unsigned char* pb = b.bytes();
    const int na = a.length(), nb = b.length();
    int a_from = 0, a_to = 0, b_from = 0, b_to = 0;
    if (!branch_value_span(pa, na, a_from, a_to) || !branch_value_span(pb, nb, b_from, b_to))
        return false;
    return a_from == b_from && na - a_to == nb - b_to && memcmp(pa, pb, size_t(a_from)) == 0 &&
           memcmp(pa + a_to, pb + b_to, size_t(na - a_to)) == 0;
}

// The candidate lines made last, for the top Via and connection they were
// made from: the provisional and final responses of one transaction share
// their top Via, and the transactions of one peer differ only in its
// branch. Server half only (srv_run_mutex).
struct via_candidates_memo {
    bool made = false;
    // The lines are one transmit line, read into transport and
    // destination: a response is sent there without its line.
    bool direct = false;
    str top;
    str connection;
    std::vector<str> lines;
    sip_transport transport;
    ip_address destination;
};
never_destroyed<via_candidates_memo> last_via_candidates;

void add_via_candidates(pending_packet& p, const sip_message& copy)
{
    const str& top = copy.via.front();
    via_candidates_memo& last = last_via_candidates.value;
    if (!last.made || last.connection != copy.connection || !same_via_but_branch(last.top, top)) {
        last.made = false;
        last.direct = false;
        last.lines.clear();
        if (!make_via_candidates(last.lines, top, copy.connection)) {
            p.candidates.insert(p.candidates.end(), last.lines.begin(), last.lines.end());
            last.lines.clear();
            return;
        }
        // Copies of their own: the memo does not keep a packet's block.
        last.top = str(top.data(), top.length());
        last.connection =
            copy.connection.is_empty() ? str() : str(copy.connection.data(), copy.connection.length());
        last.made = true;
        last.direct =
            last.lines.size() == 1 && read_transmit_line(last.lines.front(), last.transport, last.destination);
    } else if (last.top != top) {
        // Another transaction of the same peer: its own Via is kept, so that
        // its further responses match whole.
        last.top = str(top.data(), top.length());
    }
    // The routing log shows each line as its step is taken: while it is
    // on, the line is kept.
    if (last.direct && p.candidates.empty() && !is_log_enabled(fac_sip, 9)) {
        p.transport = last.transport;
        p.destination = last.destination;
        p.direct = true;
        return;
    }
    p.candidates.insert(p.candidates.end(), last.lines.begin(), last.lines.end());
}

// Step 5: a routed response, to the address of the top Via, or to the
// destinations its sender preset (a refusal goes to the request's source).
void send_routed_response(std::unique_ptr<sip_message>& held)
{
    const sip_message& copy = *held;
    if (copy.cseq_method == sip_names::ack)
        return;
    if (copy.via.empty()) {
        if (copy.remote.ip.is_empty())
            PBX_LOG(fac_sip, 3, "Via and source address are empty for %s, cannot send reply",
                    format_arg_str(copy.method));
        else
            PBX_LOG(fac_sip, 3, "Via is empty for %s, cannot send reply to %s", format_arg_str(copy.method),
                    format_arg_str(copy.transport.name() + ":" + ip_to_string(copy.remote.ip, false) + ":" +
                                   str(copy.remote.port, 0)));
        return;
    }
    pending_packet_ptr p(new pending_packet(std::move(held)));
    const sip_message& m = p->message();
    link_pending_packet(m.call_id, p);
    if (!m.route_steps.is_empty())
        add_preset_lines(*p.get(), m.route_steps);
    else
        add_via_candidates(*p.get(), m);
    p->connection = m.connection;
    arm_transaction_timer(p, m);
    p->backoff = 1;
    const bool reliable_provisional =
        m.status >= 180 && m.status <= 199 && !m.get_header(str_constant<"RSeq">(), str()).is_empty();
    p->retransmit = m.cseq_method == sip_names::invite && (m.status >= 200 || reliable_provisional);
    // A refusal outside a connected call (an INVITE refused before its call
    // began counts): once sent to a source that is neither registered nor a
    // trunk's, it keeps only what its repeats need.
    p->refusal = m.status >= 400 &&
                 (!is_port_index(m.port) || (m.cseq_method == sip_names::invite && !call_port_connected(m.port)));
    route_pending_packet(p);
}

// A port's own SDP names its media ports as placeholders that are filled
// in on the way out; without a bound pair they would leave as they are.
// The call set-up refuses such calls first (503); this catches any other
// message, which is not sent.
bool lacks_media_ports(const sip_message& m)
{
    if (!is_port_index(m.port))
        return false;
    bool own_sdp = false;
    for (const sip_body& body : m.bodies)
        own_sdp = own_sdp || !body.sdp.empty();
    const call_port* port = own_sdp ? get_call_port(m.port) : nullptr;
    if (port == nullptr || port->proxy_mode || call_port_media_port(m.port, true) != 0)
        return false;
    PBX_LOG(fac_sip, 2, "Port %d: No RTP port pair for the SDP of %s %s, not sent", format_arg_int(m.port),
            format_arg_str(m.is_request ? m.method : str(m.status, 0)), format_arg_str(log_outside_text(m.call_id)));
    return true;
}

// The test hook's store: off until a test asks for it.
struct kept_messages {
    bool on = false;
    std::deque<sip_message> messages;
};
never_destroyed<kept_messages> kept;

}  // namespace

void keep_sent_sip_message(const sip_message& message)
{
    if (!kept.value.on)
        return;
    kept.value.messages.push_back(message);
    if (kept.value.messages.size() > 64)
        kept.value.messages.pop_front();
}

std::vector<sip_message> sent_sip_messages()
{
    return std::vector<sip_message>(kept.value.messages.begin(), kept.value.messages.end());
}

void clear_sent_sip_messages()
{
    kept.value.on = true;
    kept.value.messages.clear();
    // The send events no control half took: a test or benchmark loop that
    // sends without one would otherwise grow the queue without end. The
    // mark of a datagram a control loop's flush kept (a send event of no
    // value) stays: that datagram waits for it, and those after it for
    // theirs.
    event_queue.mutex.lock("clear_sent_sip_messages", 3);
    std::erase_if(event_queue.events, [](const str& e) {
        return !e.is_empty() &&
               ((e.at(0) == evt_send_sip_packet && e.length() > tlv_element_size(0)) || e.at(0) == evt_keep_connection);
    });
    event_queue.mutex.unlock("clear_sent_sip_messages", 4);
    srv_run_mutex.lock("clear_sent_sip_messages", 1);
    clear_pending_packets();
    srv_run_mutex.unlock("clear_sent_sip_messages", 2);
}

str branch_id(const sip_message& message)
{
    return make_branch(message);
}

void send_packet(const sip_message& message)
{
    send_packet(std::unique_ptr<sip_message>(new sip_message(message)));
}

void send_packet(sip_message&& message)
{
    send_packet(std::unique_ptr<sip_message>(new sip_message(std::move(message))));
}

void send_packet(std::unique_ptr<sip_message> held)
{
    sip_message& message = *held;
    keep_sent_sip_message(message);
    if (lacks_media_ports(message))
        return;
    if (message.webrtc) {
        send_ws_leg(message);
        return;
    }
    srv_run_mutex.must_own("send_packet", 1);
    if (!message.is_request) {
        auto range = pending_packets.equal_range(message.call_id);
        for (auto it = range.first; it != range.second; ++it) {
            const pending_packet& earlier = *it->second.get();
            if (!earlier.is_request() && earlier.cseq() == message.cseq &&
                earlier.cseq_method() == message.cseq_method && earlier.from_tag() == message.from.get_tag()) {
                // The new response takes over: the earlier one (a 100 before
                // a refusal, say) neither repeats nor lingers until its
                // time-out.
                const pending_packet_ptr earlier_record = it->second;
                unlist_pending_entry(it);
                earlier_record->retransmit_timer.clear();
                earlier_record->transaction_timer.clear();
                break;
            }
        }
    }
    // The caller handed the message over: it is worked on where it stands,
    // and its object becomes the transaction record's.
    sip_message& copy = message;
    if (copy.is_request && !(copy.method == sip_names::notify && copy.cseq != 0)) {
        // RFC 3261 17.1.1.3: the ACK of a failure response carries the
        // number of the INVITE it answers, which is not always the dialog's
        // last one (a failure to an older INVITE). An ACK or CANCEL of a
        // dialog the table does not know keeps its INVITE's number too: a
        // fresh random one would match no transaction at the peer.
        const bool ack_or_cancel = copy.method == sip_names::ack || copy.method == sip_names::cancel;
        const bool keeps_number =
            ack_or_cancel && copy.cseq != 0 &&
            ((copy.method == sip_names::ack && copy.invite_transaction) ||
             !cseq_table.count(cseq_dialog{copy.call_id, copy.from.get_tag()}));
        if (!keeps_number)
            copy.cseq = uint32_t(next_cseq(copy.method, copy.call_id, copy.from.get_tag()));
    }
    const int colon = copy.connection.find_char(':');
    const int kind_length = colon < 0 ? copy.connection.length() : colon;
    if (is_connection_kind(copy.connection, kind_length))
        send_on_connection(held, copy.connection.left(kind_length));
    else if (copy.is_request)
        send_routed_request(held);
    else
        send_routed_response(held);
}
