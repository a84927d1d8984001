// Datagram mode: the DTLS record header with epoch and sequence number, the
// replay window, handshake fragments placed by offset, and the flights the
// owner sends and resends (RFC 6347).
#include <mutex>

#include "core/random.h"
#include "crypto/hmac.h"
#include "tls/certificate_store.h"
#include "tls/x509.h"
#include "tls/tls_connection.h"
#include "tls/tls_log.h"

namespace {

constexpr int dtls_header = 13;
constexpr int fragment_header = 12;
constexpr int max_fragment_body = 1400;
constexpr int max_record = 16384 + 2048;
// Our own messages stay far below this; a peer's certificate chain too.
constexpr int max_dtls_message = 65536;

int read_int(const str& data, int at, int n)
{
    int value = 0;
    for (int i = 0; i < n; i++)
        value = value << 8 | data.at(at + i);
    return value;
}

} // namespace

str tls_connection::dtls_cookie(const str& version, const str& random, const str& session, const str& suites,
                                const str& compressions) const
{
    // One secret per process from the secure source: cookies need to
    // outlive only the round trip to the client.
    static str secret;
    static std::once_flag made;
    std::call_once(made, [] { random_fill(secret.writable(32), 32); });
    auto field = [](const str& value) { return tls_uint(static_cast<uint64_t>(value.length()), 2) + value; };
    return hmac_sha256(secret, field(dtls_peer_address) + field(version) + field(random) + field(session) +
                                   field(suites) + field(compressions));
}

void tls_connection::enable_dtls()
{
    is_dtls = true;
    ::certificate own = get_certificate("domain", domain, true);
    str chain;
    for (const str& der : own.chain)
        chain.append(der);
    local_fingerprint = tls_fingerprint(chain);
}

void tls_connection::start_dtls(bool as_client)
{
    is_dtls = true;
    dtls_started = true;
    srtp_keys_ready = false;
    write_epoch = 0;
    write_sequence[0] = write_sequence[1] = 0;
    send_message_seq = 0;
    next_flight_index = 0;
    receive_message_seq = 0;
    flight.clear();
    retransmit_interval = 1;
    flight_ready = true;
    check_server_certificate = false;
    if (as_client) {
        security_parameters.is_client = 1;
        state = tls_state_wait_server_hello;
        cookie.clear();
        send_client_hello();
    } else {
        security_parameters.is_client = 0;
        state = tls_state_start;
    }
}

int tls_connection::next_retransmit_delay()
{
    if (retransmit_interval > 60)
        return 60;
    int delay = retransmit_interval;
    retransmit_interval *= 2;
    return delay;
}

bool tls_connection::peer_fingerprint_matches(const str& sdp_fingerprint) const
{
    if (peer_fingerprint.is_empty())
        return false;
    str text = sdp_fingerprint.trim(whitespace_str);
    int blank = text.find_char(' ');
    if (blank >= 0) {
        if (!text.left(blank).equals_nocase("sha-256"))
            return false;
        text = text.substr_from(blank + 1).trim(whitespace_str);
    }
    return text.equals_nocase(peer_fingerprint);
}

str tls_connection::receive_dtls(const str& datagram)
{
    is_dtls = true;
    // A record never spans datagrams (RFC 6347 4.1.1): what does not fit is
    // dropped with the datagram.
    const str& data = datagram;
    int at = 0;
    while (!failed && !peer_closed && data.length() - at >= dtls_header) {
        int type = data.at(at);
        str record_version = data.substr(at + 1, 2);
        int epoch = read_int(data, at + 3, 2);
        uint64_t sequence = 0;
        for (int i = 0; i < 6; i++)
            sequence = sequence << 8 | data.at(at + 5 + i);
        int length = read_int(data, at + 11, 2);
        if (length > max_record || data.length() - at - dtls_header < length) {
            TLS_LOG(*this, 7, "Dropped a malformed datagram record");
            break;
        }
        str fragment = data.substr(at + dtls_header, length);
        at += dtls_header + length;

        if (epoch != read_epoch) {
            // An old epoch after the peer's change cipher spec, or a record
            // of the new epoch that overtook it: the peer resends.
            TLS_LOG(*this, 7, "Dropped packet of epoch %d", format_arg_int(epoch));
            continue;
        }
        // Replay check (RFC 6347 4.1.2.6): newer than the window, or inside
        // it and not seen. The window moves only for records that open.
        dtls_replay_window& window = replay_window[epoch];
        bool fresh = !window.any || sequence > window.highest ||
                     (window.highest - sequence < 64 && !(window.seen >> (window.highest - sequence) & 1));
        if (!fresh) {
            TLS_LOG(*this, 7, "Ignored packet with sequence number %d.%s", format_arg_int(epoch),
                    format_arg_str(str(static_cast<uint64_t>(sequence), 1)));
            continue;
        }
        read_seq_num = static_cast<uint64_t>(epoch) << 48 | sequence;
        str content = fragment;
        if (read_cipher_active && epoch > 0) {
            const char* error = nullptr;
            if (!open_record(type, record_version, fragment, content, error)) {
                // RFC 6347 4.1.2.1: a record that does not open is dropped.
                TLS_LOG(*this, 5, "%s, record dropped", format_arg_cstr(error));
                continue;
            }
        }
        if (!window.any || sequence > window.highest) {
            uint64_t shift = window.any ? sequence - window.highest : 64;
            window.seen = shift >= 64 ? 0 : window.seen << shift;
            window.seen |= 1;
            window.highest = sequence;
            window.any = true;
        } else {
            window.seen |= uint64_t{1} << (window.highest - sequence);
        }
        TLS_LOG(*this, 9, "Received packet with sequence number %d.%s", format_arg_int(epoch),
                format_arg_str(str(static_cast<uint64_t>(sequence), 1)));

        if (handshake_complete && (type == 20 || type == 22)) {
            // The peer resends its last flight: ours was lost, send it again.
            if (type == 22 && epoch > 0 && last_flight_ours && !flight.empty())
                flight_ready = true;
            continue;
        }
        dispatch_record(type, content);
    }
    str out = plaintext;
    plaintext.clear();
    return out;
}

void tls_connection::parse_dtls_handshake(const str& fragment)
{
    int at = 0;
    while (!failed && !peer_closed && fragment.length() - at >= fragment_header) {
        int type = fragment.at(at);
        int message_length = read_int(fragment, at + 1, 3);
        int message_seq = read_int(fragment, at + 4, 2);
        int offset = read_int(fragment, at + 6, 3);
        int length = read_int(fragment, at + 9, 3);
        if (fragment.length() - at - fragment_header < length) {
            TLS_LOG(*this, 7, "Dropped a handshake fragment that overruns its record");
            return;
        }
        str bytes = fragment.substr(at + fragment_header, length);
        at += fragment_header + length;

        if (message_seq < receive_message_seq) {
            // A retransmission of a message already handled: the peer has
            // not heard our answer.
            if (!flight.empty())
                flight_ready = true;
            continue;
        }
        if (message_seq > receive_message_seq)
            continue; // comes again after the current one
        if (message_length > max_dtls_message || offset + length > message_length) {
            TLS_LOG(*this, 3, "Handshake fragment outside its message");
            send_alert(alert_decode_error, alert_fatal);
            return;
        }
        if (message_buffer.is_empty()) {
            message_buffer = tls_uint(static_cast<uint64_t>(type), 1) +
                             tls_uint(static_cast<uint64_t>(message_length), 3) +
                             tls_uint(static_cast<uint64_t>(message_seq), 2) + tls_uint(0, 3) +
                             tls_uint(static_cast<uint64_t>(message_length), 3) +
                             str(static_cast<unsigned char>(0), message_length);
            message_received.assign(static_cast<size_t>(message_length), 0);
            message_missing = message_length;
        } else if (message_buffer.at(0) != type || read_int(message_buffer, 1, 3) != message_length) {
            TLS_LOG(*this, 3, "Handshake fragments disagree on their message");
            send_alert(alert_illegal_parameter, alert_fatal);
            return;
        }
        // Fragments are placed by their offset, whatever their order;
        // overlapping bytes are taken once.
        unsigned char* body = message_buffer.writable_data() + fragment_header;
        for (int i = 0; i < length; i++) {
            size_t position = static_cast<size_t>(offset + i);
            if (!message_received[position]) {
                message_received[position] = 1;
                body[position] = bytes.at(i);
                message_missing--;
            }
        }
        if (message_missing > 0)
            continue;
        str message = message_buffer;
        message_buffer.clear();
        message_received.clear();
        receive_message_seq++;
        dispatch_handshake(type, message.substr_from(fragment_header), message);
    }
}

void tls_connection::send_dtls_handshake(int type, const str& body)
{
    str length = tls_uint(static_cast<uint64_t>(body.length()), 3);
    str seq = tls_uint(static_cast<uint64_t>(send_message_seq), 2);
    if (type != 0)
        handshake_messages.append(tls_uint(static_cast<uint64_t>(type), 1) + length + seq + tls_uint(0, 3) + length +
                                  body);
    int at = 0;
    do {
        str piece = body.substr(at, max_fragment_body);
        str data = tls_uint(static_cast<uint64_t>(type), 1) + length + seq + tls_uint(static_cast<uint64_t>(at), 3) +
                   tls_uint(static_cast<uint64_t>(piece.length()), 3) + piece;
        add_to_flight(data, 22, type);
        at += max_fragment_body;
    } while (at < body.length());
    send_message_seq++;
}

void tls_connection::add_to_flight(const str& data, int content_type, int handshake_type)
{
    flight_entry entry;
    entry.data = data;
    entry.content_type = content_type;
    entry.handshake_type = handshake_type;
    entry.epoch = write_epoch;
    flight[next_flight_index++] = entry;
}

std::vector<str> tls_connection::take_flight()
{
    std::vector<str> records;
    for (auto it = flight.begin(); it != flight.end();) {
        str record;
        seal_dtls_record(record, it->second);
        records.push_back(record);
        if (it->second.content_type == 21 || it->second.content_type == 23)
            it = flight.erase(it); // sent once, never again
        else
            ++it;
    }
    return records;
}
