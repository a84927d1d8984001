// The TLS record layer: framing, protection (RC4, AES-CBC with HMAC,
// AES-GCM), alerts, change cipher spec, the handshake message framing and
// the order in which handshake messages are accepted.
#include <cstring>

#include "core/codec.h"
#include "core/random.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "tls/tls_connection.h"
#include "tls/tls_log.h"
#include "tls/tls_session.h"

namespace {

// RFC 5246 6.2: a plaintext fragment is at most 2^14 bytes; protection adds
// at most 2048 more.
constexpr int max_fragment = 16384;
constexpr int max_record = max_fragment + 2048;
// No handshake message of ours or of a sane peer comes near this (a
// certificate chain of ten large certificates does not).
constexpr int max_handshake_message = 131072;

int mac_size(int mac_kind)
{
    switch (mac_kind) {
    case 0:
        return 0;
    case 1:
        return 16;
    case 2:
        return 20;
    case 3:
        return 32;
    default:
        return 0;
    }
}

const char* alert_text(int description)
{
    switch (description) {
    case 0: return "Close notify (0)";
    case 10: return "Unexpected message (10)";
    case 20: return "Bad record MAC (20)";
    case 21: return "Decryption failed (21)";
    case 22: return "Record overflow (22)";
    case 30: return "Decompression failure (30)";
    case 40: return "Handshake failure (40)";
    case 41: return "No certificate (41)";
    case 42: return "Bad certificate (42)";
    case 43: return "Unsupported certificate (43)";
    case 44: return "Certificate revoked (44)";
    case 45: return "Certificate expired (45)";
    case 46: return "Certificate unknown (46)";
    case 47: return "Illegal parameter (47)";
    case 48: return "Unknown CA (48)";
    case 49: return "Access denied (49)";
    case 50: return "Decode error (50)";
    case 51: return "Decrypt error (51)";
    case 60: return "Export restriction (60)";
    case 70: return "Protocol version (70)";
    case 71: return "Insufficient security (71)";
    case 80: return "Internal error (80)";
    case 86: return "Inappropriate fallback (86)";
    case 90: return "User canceled (90)";
    case 100: return "No renegotiation (100)";
    case 110: return "Unsupported extension (110)";
    default: return nullptr;
    }
}

} // namespace

str tls_uint(uint64_t value, int n)
{
    str out;
    unsigned char* p = out.writable(n);
    for (int i = n - 1; i >= 0; i--) {
        p[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

str tls_fingerprint(const str& der)
{
    str hex = hex_encode(sha256_digest(der), true);
    str out;
    for (int i = 0; i < hex.length(); i += 2) {
        if (i > 0)
            out.append_char(':');
        out.append(hex.substr(i, 2));
    }
    return out;
}

str read_fixed(const str& data, int& pos, int n)
{
    if (n < 0 || pos < 0 || pos > data.length() || data.length() - pos < n) {
        pos = data.length() + 1;
        return str();
    }
    str out = data.substr(pos, n);
    pos += n;
    return out;
}

static str read_vector(const str& data, int& pos, int prefix)
{
    str size = read_fixed(data, pos, prefix);
    if (size.is_empty())
        return str();
    int n = 0;
    for (int i = 0; i < prefix; i++)
        n = n << 8 | size.at(i);
    return read_fixed(data, pos, n);
}

str read_vector8(const str& data, int& pos)
{
    return read_vector(data, pos, 1);
}

str read_vector16(const str& data, int& pos)
{
    return read_vector(data, pos, 2);
}

str read_vector24(const str& data, int& pos)
{
    return read_vector(data, pos, 3);
}

tls_connection::tls_connection() = default;

void tls_connection::set_log_prefix(const str& name)
{
    log_prefix = name + ": ";
}

void tls_connection::reset()
{
    // What outlives a handshake: the limits from the settings, the SRTP
    // export and the local fingerprint the owner may still hand on.
    tls_connection fresh;
    fresh.allow_rc4 = allow_rc4;
    fresh.client_min_version = client_min_version;
    fresh.client_max_version = client_max_version;
    fresh.server_min_version = server_min_version;
    fresh.server_max_version = server_max_version;
    fresh.dtls_min_version = dtls_min_version;
    fresh.dtls_max_version = dtls_max_version;
    fresh.key_log_file = key_log_file;
    fresh.srtp_key_material = srtp_key_material;
    fresh.local_fingerprint = local_fingerprint;
    *this = fresh;
}

bool tls_connection::is_tls11() const
{
    return version.length() == 2 && version.at(0) == 3 && version.at(1) == 2;
}

bool tls_connection::is_tls12() const
{
    if (version.length() != 2)
        return false;
    if (is_dtls)
        return version.at(0) == 254 && version.at(1) == 253;
    return version.at(0) == 3 && version.at(1) == 3;
}

// ---- Logging --------------------------------------------------------------

bool tls_connection::log_enabled(int level) const
{
    return is_log_enabled(fac_tls, level) || (log_domain > 0 && is_domain_log_enabled(fac_tls, level, log_domain));
}

void tls_connection::log(int level, const str& text)
{
    str line = is_dtls ? str("DTLS ") + log_prefix + text : log_prefix + text;
    if (is_log_enabled(fac_tls, level))
        log_add_message_global(fac_tls, level, log_domain, line, str());
    if (log_domain > 0 && is_domain_log_enabled(fac_tls, level, log_domain))
        log_add_message_domain(fac_tls, level, log_domain, line, str());
}

void tls_connection::log_value(const char* name, const str& bytes)
{
    if (!log_enabled(9))
        return;
    str shown = bytes.length() <= 8
                    ? hex_encode(bytes, false)
                    : hex_encode(bytes.left(4), false) + ".." + hex_encode(bytes.right(4), false);
    log(9, str(name) + " (" + shown + ")");
}

void tls_connection::log_secret(const char* name, const str& secret)
{
    // Never the secret itself, nor any part of it.
    if (!log_enabled(9))
        return;
    log(9, str(name) + " (sha256:" + hex_encode(sha256_digest(secret).left(4), false) + ")");
}

void tls_connection::log_detail(const str& text)
{
    if (log_enabled(9))
        log(9, text);
}

// ---- Receiving ------------------------------------------------------------

str tls_connection::receive(const str& bytes)
{
    if (!failed && !peer_closed)
        input.append(bytes);
    int at = 0;
    while (!failed && !peer_closed && input.length() - at >= 5) {
        int type = input.at(at);
        int length = input.at(at + 3) << 8 | input.at(at + 4);
        // A server waiting for its first Client Hello takes bytes that are
        // no TLS record (plain HTTP or SIP on the TLS port, an SSL 2 hello)
        // as the end: waiting for the length they seem to give would leave
        // the peer hanging until the idle time-out.
        if (state == tls_state_start && is_server() && !is_dtls &&
            (type < 20 || type > 24 || input.at(at + 1) != 3)) {
            TLS_LOG(*this, 4, "No TLS record from the client (it began with %x)",
                    format_arg_str(input.substr(at, 5)));
            send_alert(alert_unexpected_message, alert_fatal);
            break;
        }
        if (length > max_record) {
            TLS_LOG(*this, 3, "Record of %d bytes is too long", format_arg_int(length));
            send_alert(alert_record_overflow, alert_fatal);
            break;
        }
        if (input.length() - at < 5 + length)
            break;
        str record_version = input.substr(at + 1, 2);
        str fragment = input.substr(at + 5, length);
        at += 5 + length;
        process_record(type, record_version, fragment);
    }
    input = failed || peer_closed ? str() : input.substr_from(at);
    str out = plaintext;
    plaintext.clear();
    return out;
}

bool tls_connection::open_record(int type, const str& record_version, const str& fragment, str& content,
                                 const char*& error)
{
    tls_connection& c = *this;
    tls_security_parameters& sp = c.security_parameters;
    const int mac_length = mac_size(sp.mac_kind);
    const uint64_t sequence = c.read_seq_num;
    switch (sp.cipher_kind) {
    case 1:
        content = rc4_crypt(c.rc4_read, fragment);
        break;
    case 2:
    case 3:
        if (sp.aead) {
            // explicit nonce (8) || ciphertext || tag (16)
            int text_length = fragment.length() - 8 - 16;
            if (text_length < 0) {
                error = "Bad Record Mac";
                return false;
            }
            str aad = tls_uint(sequence, 8) + tls_uint(static_cast<uint64_t>(type), 1) + c.version +
                      tls_uint(static_cast<uint64_t>(text_length), 2);
            str out;
            unsigned char* p = out.writable(text_length > 0 ? text_length : 0);
            long n = c.aes_read.decrypt_bytes(fragment.bytes() + 8, static_cast<size_t>(fragment.length() - 8),
                                              aad.bytes(), static_cast<size_t>(aad.length()), fragment.bytes(), 8,
                                              p);
            if (!c.is_dtls)
                c.read_seq_num++;
            if (n < 0) {
                error = "Bad Record Mac";
                return false;
            }
            content = out.left(static_cast<int>(n));
            return true;
        } else {
            const bool explicit_iv = c.is_dtls || c.is_tls11() || c.is_tls12();
            const int minimum = (explicit_iv ? 16 : 0) + 16;
            if (fragment.length() % 16 != 0 || fragment.length() < minimum) {
                error = "Bad Record Mac Size";
                return false;
            }
            str out;
            unsigned char* p = out.writable(fragment.length());
            c.aes_read.decrypt_bytes(fragment.bytes(), static_cast<size_t>(fragment.length()), nullptr, 0, nullptr,
                                     0, p);
            content = explicit_iv ? out.substr_from(16) : out;
        }
        break;
    case 0:
        content = fragment;
        break;
    default:
        error = "Bad Record Mac";
        return false;
    }

    if (sp.block_cipher && !sp.aead && sp.mac_kind != 0)
        return open_cbc_content(type, record_version, sequence, content, error);

    if (sp.mac_kind != 0 && !sp.aead) {
        if (!c.is_dtls)
            c.read_seq_num++;
        if (content.length() < mac_length) {
            error = "Bad Record Mac Size";
            return false;
        }
        str mac = content.right(mac_length);
        content = content.left(content.length() - mac_length);
        str expected = c.record_mac(true, type, record_version, tls_uint(sequence, 8), content);
        // Compare every byte whatever the first difference.
        unsigned char diff = 0;
        for (int i = 0; i < mac_length; i++)
            diff |= mac.at(i) ^ expected.at(i);
        if (diff != 0) {
            error = "Bad Record Mac";
            return false;
        }
    }
    return true;
}

namespace {

// All ones when a < b (both below 2^31), else zero; no branch.
inline uint32_t less_mask(uint32_t a, uint32_t b)
{
    return 0u - ((a - b) >> 31);
}

// Compression-function calls of an HMAC inner hash over data_length bytes:
// the key block, the data, the 0x80 byte and the 8-byte length.
int inner_blocks(int data_length)
{
    return 1 + (data_length + 8) / 64 + 1;
}

// Runs the hash of mac_kind over count extra blocks of nothing, so that a
// record whose padding moves the MAC's length costs what any other does.
void spend_compressions(int mac_kind, int count)
{
    static const uint8_t zeros[64] = {};
    switch (mac_kind) {
    case 1: {
        md5_context h;
        for (int i = 0; i < count; i++)
            h.update_bytes(zeros, 64);
        break;
    }
    case 3: {
        sha256_context h;
        for (int i = 0; i < count; i++)
            h.update_bytes(zeros, 64);
        break;
    }
    default: {
        sha1_context h;
        for (int i = 0; i < count; i++)
            h.update_bytes(zeros, 64);
        break;
    }
    }
}

} // namespace

// CBC with HMAC (RFC 5246 6.2.3.2): the padding and the MAC are checked
// without an early return, the MAC is computed over as many hash blocks
// whatever the padding says, and both faults end in the same error, so
// that neither the time nor the alert tells a bad pad from a bad MAC (the
// Lucky Thirteen attacks).
bool tls_connection::open_cbc_content(int type, const str& record_version, uint64_t sequence, str& content,
                                      const char*& error)
{
    const int mac_length = mac_size(security_parameters.mac_kind);
    if (!is_dtls)
        read_seq_num++;
    const int length = content.length();
    // The length is public: a record too short for a MAC and a pad byte is
    // refused at once.
    if (length < mac_length + 1) {
        error = "Bad Record Mac Size";
        return false;
    }
    const uint8_t* bytes = content.bytes();
    const uint32_t pad = bytes[length - 1];
    // good stays all ones while the pad fits and every pad byte holds pad.
    uint32_t good = ~less_mask(static_cast<uint32_t>(length - mac_length), pad + 1);
    // Scan the same 256 bytes (or the whole record when shorter) always.
    const int scan = length - mac_length < 256 ? length - mac_length : 256;
    for (int i = 0; i < scan; i++) {
        uint32_t in_pad = less_mask(static_cast<uint32_t>(i), pad + 1);
        uint32_t b = bytes[length - 1 - i];
        good &= ~(in_pad & (0u - ((b ^ pad) != 0)));
    }
    // A bad pad is taken as no padding (the RFC's advice), so the MAC is
    // still computed and compared.
    const int pad_total = static_cast<int>((pad + 1) & good);
    const int data_length = length - mac_length - pad_total;
    str data = content.left(data_length);
    str mac = content.substr(data_length, mac_length);
    str expected = record_mac(true, type, record_version, tls_uint(sequence, 8), data);
    // The MAC input is 13 header bytes and the data.
    spend_compressions(security_parameters.mac_kind,
                       inner_blocks(13 + length - mac_length) - inner_blocks(13 + data_length));
    uint32_t diff = 0;
    for (int i = 0; i < mac_length; i++)
        diff |= static_cast<uint32_t>(mac.at(i) ^ expected.at(i));
    // The work is done; only the local log line tells the two faults apart.
    if (!(good & (0u - (diff == 0)))) {
        error = good ? "Bad Record Mac" : "Bad Record Mac Padding";
        return false;
    }
    content = data;
    return true;
}

void tls_connection::process_record(int type, const str& record_version, const str& fragment)
{
    str content = fragment;
    if (read_cipher_active) {
        const char* error = nullptr;
        if (!open_record(type, record_version, fragment, content, error)) {
            TLS_LOG(*this, 3, "%s", format_arg_cstr(error));
            send_alert(alert_bad_record_mac, alert_fatal);
            return;
        }
    }
    dispatch_record(type, content);
}

void tls_connection::dispatch_record(int type, const str& content)
{
    if (content.length() > max_fragment) {
        TLS_LOG(*this, 3, "Record of %d bytes is too long", format_arg_int(content.length()));
        send_alert(alert_record_overflow, alert_fatal);
        return;
    }
    switch (type) {
    case 20:
        receive_change_cipher_spec(content);
        break;
    case 21:
        receive_alert(content);
        break;
    case 22:
        if (is_dtls)
            parse_dtls_handshake(content);
        else
            parse_handshake(content);
        break;
    case 23:
        if (!handshake_complete) {
            TLS_LOG(*this, 3, "Application data before the handshake is complete");
            send_alert(alert_unexpected_message, alert_fatal);
            return;
        }
        // Over DTLS nothing is expected here (it only keys SRTP); a peer's
        // data (a browser's data channel) is handed up and left alone.
        plaintext.append(content);
        break;
    default:
        TLS_LOG(*this, 5, "Received unknown type %d on record layer", format_arg_int(type));
        break;
    }
}

str tls_connection::record_mac(bool reading, int type, const str& record_version, const str& sequence,
                               const str& content)
{
    const tls_security_parameters& sp = security_parameters;
    const bool server_key = reading ? sp.is_client != 0 : sp.is_client == 0;
    const str& key = server_key ? sp.server_mac_secret : sp.client_mac_secret;
    str data = sequence + tls_uint(static_cast<uint64_t>(type), 1) + record_version +
               tls_uint(static_cast<uint64_t>(content.length()), 2) + content;
    switch (sp.mac_kind) {
    case 1:
        return hmac_md5(key, data);
    case 3:
        return hmac_sha256(key, data);
    default:
        return hmac_sha1(key, data);
    }
}

// ---- Sending --------------------------------------------------------------

// The protected form of one fragment under the write state, sequence
// number as given (TLS: write_seq_num; DTLS: epoch and sequence).
static str protect(tls_connection& c, int type, const str& fragment, uint64_t sequence)
{
    tls_security_parameters& sp = c.security_parameters;
    str content = fragment;
    if (sp.mac_kind != 0 && !sp.aead)
        content.append(c.record_mac(false, type, c.version, tls_uint(sequence, 8), fragment));
    switch (sp.cipher_kind) {
    case 1:
        return rc4_crypt(c.rc4_write, content);
    case 2:
    case 3: {
        if (sp.aead) {
            str nonce = tls_uint(sequence, 8);
            str aad = nonce + tls_uint(static_cast<uint64_t>(type), 1) + c.version +
                      tls_uint(static_cast<uint64_t>(fragment.length()), 2);
            str out = nonce;
            unsigned char* p = out.writable(fragment.length() + 16);
            c.aes_write.encrypt_bytes(fragment.bytes(), static_cast<size_t>(fragment.length()), aad.bytes(),
                                      static_cast<size_t>(aad.length()), nonce.bytes(), 8, p);
            return out;
        }
        int pad = (16 - (content.length() + 1) % 16) % 16;
        content.append(str(static_cast<unsigned char>(pad), pad + 1));
        if (c.is_dtls || c.is_tls11() || c.is_tls12()) {
            // RFC 4346 6.2.3.2 (2)(b): a random first block; encrypted in the
            // running chain it serves as the record's explicit IV.
            unsigned char iv[16];
            random_fill(iv, sizeof iv);
            content = str(iv, 16) + content;
        }
        str out;
        unsigned char* p = out.writable(content.length());
        c.aes_write.encrypt_bytes(content.bytes(), static_cast<size_t>(content.length()), nullptr, 0, nullptr, 0,
                                  p);
        return out;
    }
    case 0:
        return content;
    default:
        return content;
    }
}

void tls_connection::seal_record(int type, const str& data)
{
    for (int at = 0; at < data.length(); at += max_fragment) {
        str fragment = data.substr(at, max_fragment);
        if (write_cipher_active) {
            uint64_t sequence = write_seq_num++;
            fragment = protect(*this, type, fragment, sequence);
        }
        output.append(tls_uint(static_cast<uint64_t>(type), 1));
        output.append(version);
        output.append(tls_uint(static_cast<uint64_t>(fragment.length()), 2));
        output.append(fragment);
    }
}

void tls_connection::seal_dtls_record(str& out, const flight_entry& entry)
{
    // Epoch 0 is always the null state; epoch 1 carries the keys.
    int epoch = entry.epoch;
    uint64_t sequence = write_sequence[epoch];
    write_sequence[epoch]++;
    uint64_t epoch_sequence = static_cast<uint64_t>(epoch) << 48 | (sequence & 0xFFFFFFFFFFFFull);
    str fragment = epoch > 0 ? protect(*this, entry.content_type, entry.data, epoch_sequence) : entry.data;
    out.append(tls_uint(static_cast<uint64_t>(entry.content_type), 1));
    out.append(version);
    out.append(tls_uint(epoch_sequence, 8));
    out.append(tls_uint(static_cast<uint64_t>(fragment.length()), 2));
    out.append(fragment);
}

str tls_connection::send(const str& data)
{
    if (!failed && !peer_closed && !close_notify_sent && !is_dtls) {
        pending_plaintext.append(data);
        if (!pending_plaintext.is_empty() && is_established() && security_parameters.cipher_kind != 0) {
            seal_record(23, pending_plaintext);
            pending_plaintext.clear();
        }
    }
    str out = output;
    output.clear();
    return out;
}

void tls_connection::send_handshake(int type, const str& body)
{
    if (is_dtls) {
        send_dtls_handshake(type, body);
        return;
    }
    str message = tls_uint(static_cast<uint64_t>(type), 1) + tls_uint(static_cast<uint64_t>(body.length()), 3) + body;
    if (type != 0)
        handshake_messages.append(message);
    seal_record(22, message);
}

// ---- Alerts ---------------------------------------------------------------

void tls_connection::send_alert(int description, int level)
{
    if (failed)
        return; // one fatal alert ends the connection; nothing follows it
    if (version.is_empty())
        version = is_dtls ? str(char(254), char(255)) : str(char(3), char(3));
    str body = tls_uint(static_cast<uint64_t>(level), 1) + tls_uint(static_cast<uint64_t>(description), 1);
    log_value("Send Alert", body);
    if (is_dtls) {
        add_to_flight(body, 21, -1);
        flight_ready = true;
    } else {
        seal_record(21, body);
    }
    if (level == alert_warning && description == alert_close_notify) {
        close_notify_sent = true;
    } else if (level == alert_fatal) {
        failed = true;
        pending_plaintext.clear();
        // RFC 5246 7.2.2: a session that ended with a fatal alert is not
        // resumed.
        if (!session_id.is_empty())
            drop_tls_session(session_id);
    }
}

void tls_connection::receive_alert(const str& body)
{
    if (body.length() < 2)
        return;
    int level = body.at(0);
    int description = body.at(1);
    if (level == alert_warning && description == alert_close_notify) {
        if (log_enabled(8))
            log(8, "Received closure alert");
        if (!close_notify_sent)
            send_alert(alert_close_notify, alert_warning);
        peer_closed = true;
        return;
    }
    int log_level = description == 0 ? 8 : 5;
    if (log_enabled(log_level)) {
        str level_text = level == 1   ? str("Warning (1)")
                         : level == 2 ? str("Fatal (2)")
                                      : format("Unknown level (%d)", format_arg_int(level));
        const char* text = alert_text(description);
        str description_text = text ? str(text) : format("Unknown (%d)", format_arg_int(description));
        log(log_level, format("Alert %s: %s", format_arg_str(level_text), format_arg_str(description_text)));
    }
    if (level > 1) {
        if (!session_id.is_empty())
            drop_tls_session(session_id);
        // The peer has given up: nothing more is processed or sent.
        failed = true;
        peer_closed = true;
        pending_plaintext.clear();
    }
}

// ---- Change cipher spec -----------------------------------------------------

void tls_connection::send_change_cipher_spec()
{
    str body = str(char(1), 1);
    log_value("Send Change Cipher Spec", body);
    if (is_dtls) {
        // The server's last flight replaces its first.
        if (security_parameters.is_client == 0)
            flight.clear();
        add_to_flight(body, 20, -1);
        write_epoch = 1;
        write_cipher_active = true;
        return;
    }
    seal_record(20, body);
    write_cipher_active = true;
}

void tls_connection::receive_change_cipher_spec(const str& body)
{
    log_value("Receive Change Cipher Spec", body);
    if (security_parameters.master_secret.is_empty()) {
        TLS_LOG(*this, 3, "Cannot change chipher spec without master secret");
        send_alert(alert_unexpected_message, alert_fatal);
        return;
    }
    if (state != tls_state_wait_change_cipher_spec || !handshake_input.is_empty() ||
        (is_dtls && !message_buffer.is_empty())) {
        TLS_LOG(*this, 3, "Change cipher spec out of order");
        send_alert(alert_unexpected_message, alert_fatal);
        return;
    }
    if (body.length() != 1 || body.at(0) != 1) {
        TLS_LOG(*this, 3, "Malformed change cipher spec");
        send_alert(alert_decode_error, alert_fatal);
        return;
    }
    read_cipher_active = true;
    read_epoch = 1;
    state = tls_state_wait_finished;
    // One key block gives the keys of both directions. Our own Change
    // Cipher Spec waits for the peer's Finished: answered at once, every
    // forged key exchange would draw an encrypted alert whose bytes differ
    // each time, which a scanner cannot tell from a padding oracle.
    if (!write_cipher_active)
        perform_change_cipher_spec();
}

// ---- Handshake messages -----------------------------------------------------

void tls_connection::parse_handshake(const str& fragment)
{
    handshake_input.append(fragment);
    int at = 0;
    while (!failed && !peer_closed && handshake_input.length() - at >= 4) {
        int type = handshake_input.at(at);
        int length = handshake_input.at(at + 1) << 16 | handshake_input.at(at + 2) << 8 | handshake_input.at(at + 3);
        if (length > max_handshake_message) {
            TLS_LOG(*this, 3, "Handshake message of %d bytes is too long", format_arg_int(length));
            send_alert(alert_decode_error, alert_fatal);
            break;
        }
        if (handshake_input.length() - at < 4 + length)
            break;
        str message = handshake_input.substr(at, 4 + length);
        at += 4 + length;
        dispatch_handshake(type, message.substr_from(4), message);
    }
    handshake_input = failed || peer_closed ? str() : handshake_input.substr_from(at);
}

// The handshake state machine (RFC 5246 7.3). A message is taken only in
// the state that expects it; the transcript gets every message but Hello
// Request before its handler runs, and the Finished after its check.
void tls_connection::dispatch_handshake(int type, const str& body, const str& message)
{
    const bool client = security_parameters.is_client != 0;
    bool expected = false;
    switch (type) {
    case 0: // Hello Request: a client may ignore it; there is no renegotiation
        if (client) {
            receive_hello_request(body);
            return;
        }
        break;
    case 1:
        if (!client && state == tls_state_connected) {
            TLS_LOG(*this, 5, "Renegotiation refused");
            send_alert(alert_no_renegotiation, alert_warning);
            return;
        }
        expected = !client && state == tls_state_start;
        break;
    case 2:
        expected = client && state == tls_state_wait_server_hello;
        break;
    case 3:
        expected = client && is_dtls && state == tls_state_wait_server_hello;
        break;
    case 11:
        expected = client ? state == tls_state_wait_server_certificate
                          : state == tls_state_wait_client_certificate;
        break;
    case 12:
        expected = client && state == tls_state_wait_server_key_exchange;
        break;
    case 13:
        expected = client && state == tls_state_wait_server_hello_done && !client_certificate_requested;
        break;
    case 14:
        expected = client && state == tls_state_wait_server_hello_done;
        break;
    case 15:
        expected = !client && state == tls_state_wait_certificate_verify;
        break;
    case 16:
        expected = !client && state == tls_state_wait_client_key_exchange;
        break;
    case 20:
        expected = state == tls_state_wait_finished;
        break;
    default:
        break;
    }
    if (!expected) {
        TLS_LOG(*this, 3, "Unexpected handshake message %d", format_arg_int(type));
        send_alert(alert_unexpected_message, alert_fatal);
        return;
    }

    if (type != 20) {
        handshake_messages.append(message);
        if (type == 3)
            handshake_messages.clear(); // the transcript starts with the repeated Client Hello
    }
    switch (type) {
    case 1:
        receive_client_hello(body);
        break;
    case 2:
        receive_server_hello(body);
        break;
    case 3:
        receive_hello_verify_request(body);
        break;
    case 11:
        if (client)
            receive_server_certificate(body);
        else
            receive_certificate(body);
        break;
    case 12:
        receive_server_key_exchange(body);
        break;
    case 13:
        receive_certificate_request(body);
        break;
    case 14:
        receive_server_hello_done(body);
        break;
    case 15:
        receive_certificate_verify(body);
        break;
    case 16:
        receive_client_key_exchange(body);
        break;
    case 20:
        receive_finished(body);
        if (failed)
            return;
        handshake_messages.append(message);
        if (finished_pending) {
            if (!write_cipher_active)
                send_change_cipher_spec();
            send_finished();
        }
        state = tls_state_connected;
        break;
    default:
        // Every expected type is handled above.
        TLS_LOG(*this, 1, "Handshake type %d has no handler", format_arg_int(type));
        send_alert(alert_internal_error, alert_fatal);
        break;
    }
}
