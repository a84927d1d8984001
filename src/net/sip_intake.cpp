#include "net/sip_intake.h"

#include <unordered_map>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "net/stun.h"
#include "net/access_list.h"
#include "net/blacklist.h"
#include "net/dialog_flood.h"
#include "net/framing.h"
#include "net/listeners.h"
#include "net/connection/tcp_connection.h"
#include "core/hooks.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

int32_t rejected_sip_udp_count = 0;

namespace {

constexpr int max_stream_input = 65536;

bool starts_with(const str& text, const char* prefix)
{
    int n = 0;
    while (prefix[n])
        n++;
    return text.length() >= n && text.left(n).equals(prefix);
}

void answer_stun(int index, const str& datagram, const ip_address& source)
{
    stun_message request(datagram, false);
    if (!request.valid || request.type != stun_binding_request)
        return;
    stun_message answer(stun_binding_success, request.transaction_id, false);
    answer.set_mapped_address(source.ip, source.port);
    auto found = sip_udp_sockets.find(index);
    if (found == sip_udp_sockets.end())
        return;
    found->second.set_destination(source);
    found->second.send(answer.encode());
}

bool is_keepalive_byte(char byte) { return byte == ' ' || byte == '\r' || byte == '\n'; }

// The connection name of a UDP socket ("udp:<index>"), made once per
// socket: every datagram carries it. The main loop alone receives UDP.
const str& udp_connection_name(int index)
{
    static std::unordered_map<int, str> names;
    auto [place, added] = names.try_emplace(index);
    if (added)
        place->second = format("udp:%d", format_arg_int(index));
    return place->second;
}

}  // namespace

bool has_digest_response(const str& text)
{
    return text.find(str("response=")) >= 0;
}

int sip_request_weight(const str& text)
{
    if (starts_with(text, "REGISTER "))
        return 16;
    if (starts_with(text, "INVITE "))
        return 32;
    if (starts_with(text, "SUBSCRIBE ") && has_digest_response(text))
        return 0;
    return 1;
}

void receive_sip_udp(int index, const str& datagram, const ip_address& source, const ip_address& local)
{
    resource_usage_scope scope("SIP UDP", datagram);
    int verdict = check_address_lists(source, 1);
    if (verdict < 0)
        return;
    if (verdict == 0 && ctrl_read_registry(setting::ip_sip_udp_filter).equals("true")) {
        rejected_sip_udp_count++;
        int count = rejected_sip_udp_count;
        if (count == 1 || count == 10 || count == 100 || count % 1000 == 0)
            PBX_LOG(fac_sip, 5, "SIP UDP filter: %d packets from unlisted addresses rejected", format_arg_int(count));
        return;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
    if (datagram.length() >= 8 && (bytes[0] == 0x00 || bytes[0] == 0x01)) {
        answer_stun(index, datagram, source);
        return;
    }
    if (datagram.length() <= 4)
        return;
    // A datagram whose lengths contradict each other is whole all the same:
    // the server half refuses it with an answer (RFC 4475 3.1.2.11) instead
    // of the silence a datagram that is no message gets. Only a datagram
    // that holds no whole message is none: the message itself is not cut.
    if (frame_sip_status(datagram) == frame_status::incomplete) {
        PBX_LOG(fac_sip, 8, "Illegal pdu(%s=%d): %s", format_arg_str(source.to_string()), format_arg_int(datagram.length()),
                format_arg_str(hex_encode(datagram.left(100), false)));
        return;
    }
    static const str transport_udp("udp");
    const time_ns now = time_ns::now();
    // A dropped new dialog still counts below: dropping is no answer.
    if (new_dialog_allowed(datagram, source, now))
        hooks::received_sip(udp_connection_name(index), datagram, source, local, transport_udp);
    if (verdict == 0) {
        int weight = sip_request_weight(datagram);
        if (weight > 0)
            record_auth_failure(now, source, weight, 1, str("SIP"), datagram);
    }
}

namespace {

void end_stream(tcp_connection& connection)
{
    connection.input.clear();
    connection.socket.close();
    connection.arm_idle_timer(0, true);
}

// How long a stream that framing gave up on waits for the answer to its
// refused message (the server half may have none to give: a response, an
// ACK, a message without Via).
constexpr int64_t refused_stream_answer_ms = 30000;

}  // namespace

void receive_sip_stream(tcp_connection& connection)
{
    ip_address peer = connection.socket.get_peer_address();
    int verdict = check_address_lists(peer, 2);
    if (verdict < 0) {
        // Kept input of a black-listed peer would only grow; the peer has
        // nothing to say to us until its entry expires.
        end_stream(connection);
        return;
    }
    str& buffer = connection.input;
    if (connection.close_after_answer) {
        buffer.clear();
        return;
    }
    const char* transport = connection.is_tls ? "tls" : "tcp";
    while (!buffer.is_empty()) {
        int blanks = 0;
        while (blanks < buffer.length() && is_keepalive_byte(buffer.data()[blanks]))
            blanks++;
        if (blanks > 0) {
            str removed = buffer.left(blanks);
            buffer = buffer.substr_from(blanks);
            if (is_log_enabled(fac_sip, 9))
                log_add_message_global(fac_sip, 9, 0,
                                       format("SIP: %d bytes from %s", format_arg_int(blanks), format_arg_str(peer.to_string())),
                                       hex_encode(removed, false));
        }
        if (buffer.is_empty())
            return;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
        if (buffer.length() >= 20 && (bytes[0] == 0x00 || bytes[0] == 0x01) && bytes[1] != 0x00) {
            int whole = 20 + (bytes[2] * 256 + bytes[3]);
            if (buffer.length() >= whole) {
                buffer = buffer.substr_from(whole);
                continue;
            }
        }
        if (buffer.length() > max_stream_input) {
            PBX_LOG(fac_sip, 5, "SIP %s from %s: more than %d bytes of input at once, connection closed",
                    format_arg_cstr(transport), format_arg_str(peer.to_string()), format_arg_int(max_stream_input));
            end_stream(connection);
            return;
        }
        str message;
        frame_status status = frame_sip_message(buffer, message);
        if (status == frame_status::refused) {
            // Nothing after a message with a length that makes no sense (or
            // two lengths that differ) can be framed. Its header block still
            // earns the refusal (RFC 4475 3.1.2.11), sent on this connection
            // before it closes.
            PBX_LOG(fac_sip, 5, "SIP %s from %s: invalid Content-Length, connection closed", format_arg_cstr(transport),
                    format_arg_str(peer.to_string()));
            if (message.is_empty()) {
                // Too long to be SIP: nothing worth an answer.
                end_stream(connection);
                return;
            }
            buffer.clear();
            connection.close_after_answer = true;
            connection.arm_idle_timer(refused_stream_answer_ms, true);
            hooks::received_sip(format("%s:%d", format_arg_cstr(transport), format_arg_uint(connection.id)), message,
                              peer, connection.socket.get_local_address(), str(transport));
            return;
        }
        if (status != frame_status::complete)
            return;
        buffer = buffer.substr_from(buffer.skip_blank_prefix() + message.length());
        const time_ns now = time_ns::now();
        if (new_dialog_allowed(message, peer, now))
            hooks::received_sip(format("%s:%d", format_arg_cstr(transport), format_arg_uint(connection.id)), message,
                              peer, connection.socket.get_local_address(), str(transport));
        if (verdict == 0) {
            int weight = sip_request_weight(message);
            if (weight > 0)
                record_auth_failure(now, peer, weight, 2, str("SIP"), message);
        }
    }
}

void sip_log_filter::load(const str& text)
{
    regs = subnot = dialog = other = false;
    watchlist.clear();
    for (int i = 0;; i++) {
        str field = text.word(i, str(" "));
        if (field.is_empty())
            break;
        int equals = field.find_char('=');
        str key = equals >= 0 ? field.left(equals) : field;
        str value = equals >= 0 ? field.substr_from(equals + 1) : str();
        bool on = value.equals("true");
        if (key.equals("regs"))
            regs = on;
        else if (key.equals("subnot"))
            subnot = on;
        else if (key.equals("dialog"))
            dialog = on;
        else if (key.equals("other"))
            other = on;
        else if (key.equals("watchlist")) {
            str items = url_decode_form(value);
            for (int j = 0;; j++) {
                str item = items.word(j, str(" "));
                if (item.is_empty())
                    break;
                str address = parse_ip(item);
                if (address.length() == 4 || address.length() == 16)
                    watchlist.insert(address);
            }
        }
    }
}

bool sip_log_filter::accepts(const str& method, const ip_address& address, int port_index) const
{
    bool flag;
    if (method.equals("REGISTER"))
        flag = regs;
    else if (method.equals("INVITE") || method.equals("CANCEL") || (port_index >= 0 && port_index <= 1023))
        flag = dialog;
    else if (method.equals("SUBSCRIBE") || method.equals("NOTIFY"))
        flag = subnot;
    else
        flag = other;
    if (flag)
        return true;
    return watchlist.count(address.ip) > 0;
}
