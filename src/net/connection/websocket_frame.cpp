#include "net/connection/websocket_frame.h"

#include "core/codec.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "crypto/hash.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/watched_addresses.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

namespace {

constexpr int opcode_continuation = 0;
constexpr int opcode_text = 1;
constexpr int opcode_binary = 2;
constexpr int opcode_close = 8;
constexpr int opcode_ping = 9;
constexpr int opcode_pong = 10;

// The largest message the connection takes, from max_tcp_length.
uint64_t message_limit()
{
    const int64_t limit = ctrl_read_registry(setting::max_tcp_length).to_int64();
    return limit > 0 ? uint64_t(limit) : 0;
}

// The payload for a log line: itself when it reads as text, else in hex.
str loggable_payload(const str& payload)
{
    bool text = payload.length() >= 16;
    for (int i = 0; text && i < payload.length(); i++) {
        const unsigned char b = static_cast<unsigned char>(payload.data()[i]);
        text = b == '\r' || b == '\n' || (b >= 32 && b <= 127);
    }
    return text ? payload : hex_encode(payload, false);
}

// One whole message: inflated when it was compressed, then a command.
// False when the channel was closed for it.
bool deliver_message(tcp_connection& c, const str& message, bool compressed)
{
    if (!compressed || !c.compression) {
        hooks::websocket_message(c, message);
        return true;
    }
    // RFC 7692 section 7.2.2: the sender took the empty stored block of
    // its flush off the end; putting it back ends the message on a block
    // boundary.
    str data = message;
    data.append(str("\x00\x00\xff\xff", 4));
    c.compression->begin_raw();
    str text;
    const inflate_status status =
        c.compression->inflate(reinterpret_cast<const uint8_t*>(data.data()), size_t(data.length()), text);
    switch (status) {
    case inflate_status::ok:
    case inflate_status::truncated:
        break;
    case inflate_status::too_large:
        PBX_LOG(fac_webserver, 3, "Websocket %d: inflated message beyond max_tcp_length, closing",
                format_arg_int64(c.id));
        websocket_close(c, websocket_close_too_big);
        return false;
    case inflate_status::data_error:
        // What a broken stream produced (nothing) is still handed on, so
        // the client's other messages are not lost with it.
        PBX_LOG(fac_webserver, 4, "Websocket %d: compressed message does not inflate", format_arg_int64(c.id));
        break;
    default:
        PBX_LOG(fac_webserver, 2, "Websocket %d: unknown inflate status %d", format_arg_int64(c.id),
                format_arg_int(int(status)));
        break;
    }
    hooks::websocket_message(c, text);
    return true;
}

// A client's ping or pong: it is alive.
void sign_of_life(tcp_connection& c)
{
    websocket_arm_timers(c, 20, 60);
}

} // namespace

str websocket_accept_key(const str& key)
{
    const str trimmed = key.trim(str(" \t\r\n"));
    return base64_encode(sha1_digest(trimmed + str("258EAFA5-E914-47DA-95CA-C5AB0DC85B11")), 1000);
}

str websocket_unmask(const unsigned char key[4], const str& data)
{
    str out;
    const int n = data.length();
    unsigned char* bytes = out.writable(n);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data.data());
    for (int i = 0; i < n; i++)
        bytes[i] = static_cast<unsigned char>(in[i] ^ key[i & 3]);
    return out;
}

str websocket_frame(int opcode, const str& payload)
{
    str frame;
    frame.reserve(payload.length() + 10);
    frame.append_char(char(0x80 | (opcode & 0x0F)));
    const uint64_t length = uint64_t(payload.length());
    if (length < 126) {
        frame.append_char(char(length));
    } else if (length <= 0xFFFF) {
        frame.append_char(char(126));
        frame.append_char(char(length >> 8));
        frame.append_char(char(length));
    } else {
        frame.append_char(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append_char(char(length >> shift));
    }
    frame.append(payload);
    return frame;
}

void websocket_send(tcp_connection& c, int opcode, const str& payload)
{
    const str address = c.socket.get_peer_address().ip;
    if (opcode == opcode_text && is_watched_address(address)) {
        const str line = format("Send websocket %d", format_arg_int64(c.id));
        log_add_message_global(fac_packets, 5, 0, line, loggable_payload(payload));
        if (c.domain_id > 0 && is_domain_log_enabled(fac_webserver, 9, c.domain_id))
            log_add_message_domain(fac_webserver, 9, c.domain_id, line, loggable_payload(payload));
    } else {
        const bool global = is_log_enabled(fac_webserver, 9);
        const bool domain = c.domain_id > 0 && is_domain_log_enabled(fac_webserver, 9, c.domain_id);
        if (global || domain) {
            const str line = format("Send websocket %d", format_arg_int64(c.id));
            if (global)
                log_add_message_global(fac_webserver, 9, c.domain_id, line, loggable_payload(payload));
            if (domain)
                log_add_message_domain(fac_webserver, 9, c.domain_id, line, loggable_payload(payload));
        }
    }
    c.send(websocket_frame(opcode, payload));
}

void websocket_close(tcp_connection& c, int code)
{
    if (c.ws_closing)
        return;
    str payload;
    payload.append_char(char(code >> 8));
    payload.append_char(char(code));
    c.send(websocket_frame(opcode_close, payload));
    c.ws_closing = true;
    c.close_after_response = true;
    c.input.clear();
    c.ws_message.clear();
    c.ws_message_opcode = 0;
}

void websocket_arm_timers(tcp_connection& c, int ping_seconds, int remove_seconds)
{
    c.refresh_timer.callback(job_queue, int64_t(ping_seconds) * 1000000000,
                             callback_argument(websocket_refresh, format("%d", format_arg_int64(c.id))));
    c.arm_removal_timer(int64_t(remove_seconds) * 1000);
}

void websocket_refresh(const str& connection_id)
{
    resource_usage_scope scope("Websocket refresh");
    auto it = connection_map.find(connection_id.to_int64());
    if (it == connection_map.end() || it->second.kind != connection_websocket || it->second.ws_closing)
        return;
    websocket_send(it->second, opcode_ping, str());
}

void websocket_receive(tcp_connection& c)
{
    if (c.ws_closing) {
        c.input.clear();
        return;
    }
    refresh_web_session(c);
    const uint64_t limit = message_limit();
    const int64_t id = c.id;
    int position = 0;
    // The frames are consumed from a copy of the input: a command may send
    // on this connection, but never changes its input.
    const str input = c.input;
    while (input.length() - position >= 2) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(input.data()) + position;
        const uint64_t available = uint64_t(input.length() - position);
        const bool fin = (b[0] & 0x80) != 0;
        const bool rsv1 = (b[0] & 0x40) != 0;
        const int opcode = b[0] & 0x0F;
        const bool masked = (b[1] & 0x80) != 0;
        uint64_t length = b[1] & 0x7F;
        uint64_t header = 2;
        if (length == 126) {
            if (available < 4)
                break;
            length = (uint64_t(b[2]) << 8) | b[3];
            header = 4;
        } else if (length == 127) {
            if (available < 10)
                break;
            length = 0;
            for (int i = 2; i < 10; i++)
                length = (length << 8) | b[i];
            header = 10;
        }
        // RFC 6455 section 5.5: control frames carry at most 125 bytes
        // and are never fragmented.
        if (opcode >= 8 && (length > 125 || !fin)) {
            PBX_LOG(fac_webserver, 3, "Websocket %d: invalid control frame", format_arg_int64(id));
            websocket_close(c, websocket_close_protocol_error);
            return;
        }
        // Checked against the limit before any sum, so nothing below can
        // overflow; a length with the top bit set is beyond every limit.
        const uint64_t pending = opcode == opcode_continuation ? uint64_t(c.ws_message.length()) : 0;
        if (length > limit || pending + length > limit) {
            PBX_LOG(fac_webserver, 3, "Websocket %d: message of %d bytes beyond max_tcp_length, closing",
                    format_arg_int64(id), format_arg_uint64(pending + length));
            websocket_close(c, websocket_close_too_big);
            return;
        }
        const uint64_t frame_size = header + (masked ? 4 : 0) + length;
        if (available < frame_size)
            break;
        str payload(reinterpret_cast<const char*>(b + header + (masked ? 4 : 0)), int(length));
        if (masked)
            payload = websocket_unmask(b + header, payload);
        position += int(frame_size);

        switch (opcode) {
        case opcode_text:
        case opcode_binary:
            if (c.ws_message_opcode != 0) {
                PBX_LOG(fac_webserver, 4, "Websocket %d: new message inside a fragmented one, the fragments are dropped",
                        format_arg_int64(id));
                c.ws_message.clear();
                c.ws_message_opcode = 0;
            }
            if (fin) {
                if (!deliver_message(c, payload, rsv1))
                    return;
            } else {
                c.ws_message = payload;
                c.ws_message_opcode = opcode;
                c.ws_message_compressed = rsv1;
            }
            break;
        case opcode_continuation:
            if (c.ws_message_opcode == 0) {
                PBX_LOG(fac_webserver, 4, "Websocket %d: continuation frame without a message", format_arg_int64(id));
                break;
            }
            c.ws_message.append(payload);
            if (fin) {
                const str message = c.ws_message;
                const bool compressed = c.ws_message_compressed;
                c.ws_message.clear();
                c.ws_message_opcode = 0;
                if (!deliver_message(c, message, compressed))
                    return;
            }
            break;
        case opcode_ping:
            sign_of_life(c);
            websocket_send(c, opcode_pong, payload);
            break;
        case opcode_pong:
            sign_of_life(c);
            break;
        case opcode_close: {
            // RFC 6455 section 5.5.1: the close is answered with the same
            // code, and the connection ends once the answer is out.
            int code = payload.length() >= 2 ? (static_cast<unsigned char>(payload.data()[0]) << 8) |
                                                   static_cast<unsigned char>(payload.data()[1])
                                             : websocket_close_normal;
            // Codes a peer may not send (section 7.4.2) get the normal one.
            if (code < 1000 || code == 1005 || code == 1006 || code == 1015 || code >= 5000)
                code = websocket_close_normal;
            PBX_LOG(fac_webserver, 7, "Websocket %d closed by the client (%d)", format_arg_int64(id),
                    format_arg_int(code));
            websocket_close(c, code);
            return;
        }
        default:
            PBX_LOG(fac_webserver, 5, "Websocket %d: frame of opcode %d dropped", format_arg_int64(id),
                    format_arg_int(opcode));
            break;
        }
        if (c.ws_closing)
            return;
    }
    c.input = c.input.substr_from(position);
}
