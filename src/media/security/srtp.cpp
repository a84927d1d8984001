#include "media/security/srtp.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/codec.h"
#include "core/log.h"
#include "crypto/hmac.h"

bool srtp_allow_unauthenticated = false;

namespace {

uint8_t byte_at(const str& s, int i) { return s.at(i); }

bool tags_equal(const uint8_t* a, const uint8_t* b, size_t n)
{
    // Constant time: a forger learns nothing from how far a tag matched.
    uint8_t diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// Length of the fixed header, CSRC list and extension of an RTP packet;
// -1 when the packet is shorter than they say.
int rtp_header_length(const str& packet)
{
    if (packet.length() < 12)
        return -1;
    const unsigned char* p = packet.bytes();
    int length = 12 + 4 * (p[0] & 0x0F);
    if (p[0] & 0x10) {
        if (packet.length() < length + 4)
            return -1;
        length += 4 + 4 * (p[length + 2] << 8 | p[length + 3]);
    }
    return packet.length() < length ? -1 : length;
}

}  // namespace

void srtp_cipher::set_key(const str& new_key, const str& new_salt)
{
    key = new_key;
    salt = new_salt;
    for (int i = 0; i < 16; i++)
        counter_block[i] = i < 14 ? byte_at(salt, i) : 0;
    uint8_t k[16], iv[16] = {};
    for (int i = 0; i < 16; i++)
        k[i] = byte_at(key, i);
    aes.init(128, aes_cipher::mode_cbc);
    aes.set_encrypt_key_bytes(k, 16, iv, 16);
    std::memset(k, 0, sizeof k);
    keystream_left = 0;
}

void srtp_cipher::next_block()
{
    aes.encrypt_block_bytes(counter_block, keystream);
    keystream_left = 16;
    if (++counter_block[15] == 0)
        ++counter_block[14];
}

void srtp_cipher::crypt_bytes(const uint8_t* in, uint8_t* out, size_t n)
{
    if (n == 0)
        return;
    keystream_left = 0;
    for (size_t i = 0; i < n; i++) {
        if (keystream_left == 0)
            next_block();
        out[i] = uint8_t(in[i] ^ keystream[16 - keystream_left]);
        keystream_left--;
    }
    keystream_left = 0;
}

str srtp_cipher::crypt(const str& input)
{
    str out;
    if (input.is_empty())
        return out;
    unsigned char* o = out.writable(input.length());
    crypt_bytes(input.bytes(), o, size_t(input.length()));
    return out;
}

void srtp_cipher::derive(const str& master_salt, uint8_t key_label, uint8_t salt_label, uint8_t auth_label)
{
    auto run = [&](uint8_t label, int n) {
        counter_block[14] = counter_block[15] = 0;
        counter_block[7] = uint8_t(byte_at(master_salt, 7) ^ label);
        str zeros('\0', n);
        return crypt(zeros);
    };
    session_key = run(key_label, 16);
    session_salt = run(salt_label, 16);
    auth_key = run(auth_label, 20);
    // The HMAC pads are hashed once per key, not once per packet.
    uint8_t pad[64];
    std::memset(pad, 0x36, sizeof pad);
    for (int i = 0; i < 20; i++)
        pad[i] ^= byte_at(auth_key, i);
    hmac_inner = sha1_context();
    hmac_inner.update_bytes(pad, 64);
    std::memset(pad, 0x5c, sizeof pad);
    for (int i = 0; i < 20; i++)
        pad[i] ^= byte_at(auth_key, i);
    hmac_outer = sha1_context();
    hmac_outer.update_bytes(pad, 64);
    std::memset(pad, 0, sizeof pad);
    set_key(session_key, session_salt);
}

void srtp_cipher::derive_rtp_keys(const str& master_salt) { derive(master_salt, 0x00, 0x02, 0x01); }

void srtp_cipher::derive_rtcp_keys(const str& master_salt) { derive(master_salt, 0x03, 0x05, 0x04); }

void srtp_cipher::tag(const uint8_t* data, size_t n, const uint8_t* extra, size_t extra_n, uint8_t out[20]) const
{
    sha1_context inner = hmac_inner;
    inner.update_bytes(data, n);
    if (extra_n)
        inner.update_bytes(extra, extra_n);
    uint8_t digest[20];
    inner.final(digest);
    sha1_context outer = hmac_outer;
    outer.update_bytes(digest, 20);
    outer.final(out);
}

void srtp_cipher::clear()
{
    keystream_left = 0;
    salt.clear();
    key.clear();
    session_key.clear();
    auth_key.clear();
    session_salt.clear();
    hmac_inner = sha1_context();
    hmac_outer = sha1_context();
}

bool srtp_replay_window::is_replay(uint64_t index) const
{
    if (!started || index > top)
        return false;
    uint64_t age = top - index;
    if (age >= 64)
        return true;
    return (seen >> age) & 1;
}

void srtp_replay_window::accept(uint64_t index)
{
    if (!started) {
        started = true;
        top = index;
        seen = 1;
        return;
    }
    if (index > top) {
        uint64_t shift = index - top;
        seen = shift >= 64 ? 1 : (seen << shift) | 1;
        top = index;
    } else {
        seen |= uint64_t(1) << (top - index);
    }
}

int srtp_suite_tag_length(const str& suite)
{
    if (suite == "AES_CM_128_HMAC_SHA1_80")
        return 10;
    if (suite == "AES_CM_128_HMAC_SHA1_32")
        return 4;
    if (suite == "AES_CM_128_HMAC_SHA1_0")
        return 0;
    return -1;
}

void srtp_context::set_key(const str& master_key, const str& master_salt, const str& own_ssrc)
{
    ssrc = own_ssrc;
    enabled = true;
    roc = 0;
    roc2 = 0;
    rtp.set_key(master_key, master_salt);
    rtp.derive_rtp_keys(master_salt);
    rtcp.set_key(master_key, master_salt);
    rtcp.derive_rtcp_keys(master_salt);
    replay_rtp.clear();
    replay_video.clear();
    replay_rtcp.clear();
    last_sequence = last_sequence_video = -1;
}

void srtp_context::clear()
{
    ssrc.clear();
    enabled = false;
    tag_length = 0;
    mki_length = 0;
    mki = 0;
    roc = 0;
    rtp.clear();
    rtcp.clear();
    replay_rtp.clear();
    replay_video.clear();
    replay_rtcp.clear();
    last_sequence = last_sequence_video = -1;
}

void srtp_context::set_rtp_index(bool video, uint16_t sequence)
{
    uint8_t* b = rtp.counter_block;
    uint32_t r = video ? roc2 : uint32_t(roc);
    for (int i = 0; i < 14; i++)
        b[i] = byte_at(rtp.session_salt, i);
    b[14] = b[15] = 0;
    b[8] ^= uint8_t(r >> 24);
    b[9] ^= uint8_t(r >> 16);
    b[10] ^= uint8_t(r >> 8);
    b[11] ^= uint8_t(r);
    b[12] ^= uint8_t(sequence >> 8);
    b[13] ^= uint8_t(sequence);
}

str srtp_context::encrypt_rtp(const str& payload, uint32_t index)
{
    roc = int32_t(index >> 16);
    set_rtp_index(false, uint16_t(index & 0xFFFF));
    for (int i = 0; i < 4; i++)
        rtp.counter_block[4 + i] ^= byte_at(ssrc, i);
    return rtp.crypt(payload);
}

str srtp_context::decrypt_rtp(const str& payload, const str& packet_ssrc)
{
    for (int i = 0; i < 4; i++)
        rtp.counter_block[4 + i] ^= byte_at(packet_ssrc, i);
    return rtp.crypt(payload);
}

str srtp_context::rtp_tag(bool video, const str& packet)
{
    if (tag_length <= 0)
        return str();
    uint8_t r[4], digest[20];
    store_be32(r, video ? roc2 : uint32_t(roc));
    rtp.tag(packet.bytes(), size_t(packet.length()), r, 4, digest);
    return str(digest, tag_length > 20 ? 20 : tag_length);
}

bool srtp_context::check_rtp_tag(bool video, const str& tag, const str& authenticated, int delta)
{
    uint32_t current = video ? roc2 : uint32_t(roc);
    uint32_t candidate = delta == 255 ? 0 : uint32_t(int64_t(current) + delta);
    uint8_t r[4], digest[20];
    store_be32(r, candidate);
    rtp.tag(authenticated.bytes(), size_t(authenticated.length()), r, 4, digest);
    size_t n = size_t(tag.length()) > 20 ? 20 : size_t(tag.length());
    if (n == 0 || !tags_equal(digest, tag.bytes(), n))
        return false;
    if (video)
        roc2 = candidate;
    else
        roc = int32_t(candidate);
    return true;
}

void srtp_context::set_rtcp_index(uint32_t index, const uint8_t* packet_ssrc)
{
    uint8_t* b = rtcp.counter_block;
    for (int i = 0; i < 14; i++)
        b[i] = byte_at(rtcp.session_salt, i);
    b[14] = b[15] = 0;
    for (int i = 0; i < 4; i++)
        b[4 + i] ^= packet_ssrc[i];
    index &= 0x7FFFFFFFu;
    b[10] ^= uint8_t(index >> 24);
    b[11] ^= uint8_t(index >> 16);
    b[12] ^= uint8_t(index >> 8);
    b[13] ^= uint8_t(index);
}

str srtp_context::encrypt_rtcp(const str& portion, uint32_t index)
{
    uint8_t s[4];
    for (int i = 0; i < 4; i++)
        s[i] = byte_at(ssrc, i);
    set_rtcp_index(index, s);
    return rtcp.crypt(portion);
}

str srtp_context::decrypt_rtcp(const str& portion, uint32_t index, const str& packet_ssrc)
{
    uint8_t s[4];
    for (int i = 0; i < 4; i++)
        s[i] = byte_at(packet_ssrc, i);
    set_rtcp_index(index, s);
    return rtcp.crypt(portion);
}

void srtp_context::sign_rtcp(str& packet)
{
    int t = tag_length > 10 ? tag_length : 10;
    uint8_t digest[20];
    rtcp.tag(packet.bytes(), size_t(packet.length()), nullptr, 0, digest);
    packet.append_bytes(digest, t > 20 ? 20 : t);
}

bool srtp_context::check_rtcp_tag(const str& packet)
{
    int t = tag_length > 10 ? tag_length : 10;
    if (t > 20)
        t = 20;
    int m = mki_length > 0 ? mki_length : 0;
    // The header (8), the E flag and index (4), the MKI and the tag.
    if (packet.length() < 8 + 4 + m + t)
        return false;
    int authenticated = packet.length() - t - m;
    uint8_t digest[20];
    rtcp.tag(packet.bytes(), size_t(authenticated), nullptr, 0, digest);
    return tags_equal(digest, packet.bytes() + packet.length() - t, size_t(t));
}

str protect_rtp(srtp_context& c, const str& packet, uint32_t index)
{
    int header = rtp_header_length(packet);
    if (header < 0)
        return str();
    str out = packet.left(header);
    out.append(c.encrypt_rtp(packet.substr_from(header), index));
    out.append(c.rtp_tag(false, out));
    return out;
}

srtp_result unprotect_rtp(srtp_context& c, str& packet, bool video)
{
    int t = c.tag_length > 0 ? (c.tag_length > 20 ? 20 : c.tag_length) : 0;
    int m = c.mki_length > 0 ? c.mki_length : 0;
    int header = rtp_header_length(packet);
    if (header < 0 || packet.length() < header + m + t)
        return srtp_too_short;
    uint16_t sequence = uint16_t(packet.bytes()[2] << 8 | packet.bytes()[3]);
    int payload_end = packet.length() - t - m;
    str authenticated = packet.left(payload_end);
    int32_t saved_roc = c.roc;
    uint32_t saved_roc2 = c.roc2;
    if (t > 0) {
        str tag = packet.right(t);
        static const int deltas[] = {0, 1, -1, 2, 3, 255};
        bool matched = false;
        for (int d : deltas)
            if ((matched = c.check_rtp_tag(video, tag, authenticated, d)))
                break;
        if (!matched)
            return srtp_bad_tag;
    } else {
        // Without a tag the roll-over counter follows the sequence number as
        // RFC 3711 appendix A estimates it.
        int32_t& last = video ? c.last_sequence_video : c.last_sequence;
        if (last >= 0) {
            uint32_t r = video ? c.roc2 : uint32_t(c.roc);
            if (last < 32768 && sequence > last + 32768)
                r -= 1;
            else if (last >= 32768 && sequence < last - 32768)
                r += 1;
            if (video)
                c.roc2 = r;
            else
                c.roc = int32_t(r);
        }
    }
    uint64_t index = (uint64_t(video ? c.roc2 : uint32_t(c.roc)) << 16) | sequence;
    srtp_replay_window& window = video ? c.replay_video : c.replay_rtp;
    if (window.is_replay(index)) {
        c.roc = saved_roc;
        c.roc2 = saved_roc2;
        return srtp_replayed;
    }
    // The counter estimated without a tag only moves forward with the index.
    if (t == 0 && window.started && index < window.top) {
        c.roc = saved_roc;
        c.roc2 = saved_roc2;
    }
    window.accept(index);
    if (t == 0) {
        int32_t& last = video ? c.last_sequence_video : c.last_sequence;
        if (last < 0 || index >= window.top)
            last = sequence;
    }
    c.set_rtp_index(video, sequence);
    str plain = packet.left(header);
    plain.append(c.decrypt_rtp(packet.substr(header, payload_end - header), packet.substr(8, 4)));
    packet = plain;
    return srtp_ok;
}

str protect_rtcp(srtp_context& c, const str& packet, uint32_t index)
{
    if (packet.length() < 8)
        return str();
    str out = packet.left(8);
    out.append(c.encrypt_rtcp(packet.substr_from(8), index));
    uint8_t e[4];
    store_be32(e, index | 0x80000000u);
    out.append_bytes(e, 4);
    c.sign_rtcp(out);
    return out;
}

srtp_result unprotect_rtcp(srtp_context& c, str& packet)
{
    if (!c.check_rtcp_tag(packet))
        return packet.length() < 12 ? srtp_too_short : srtp_bad_tag;
    int t = c.tag_length > 10 ? (c.tag_length > 20 ? 20 : c.tag_length) : 10;
    int m = c.mki_length > 0 ? c.mki_length : 0;
    int index_at = packet.length() - t - m - 4;
    uint32_t word = load_be32(packet.bytes() + index_at);
    uint32_t index = word & 0x7FFFFFFFu;
    if (c.replay_rtcp.is_replay(index))
        return srtp_replayed;
    c.replay_rtcp.accept(index);
    if (word & 0x80000000u) {
        str plain = packet.left(8);
        plain.append(c.decrypt_rtcp(packet.substr(8, index_at - 8), index, packet.substr(4, 4)));
        packet = plain;
    } else {
        packet = packet.left(index_at);
    }
    return srtp_ok;
}

void note_srtp_drop(int port, srtp_context& c)
{
    c.dropped++;
    if (c.dropped == 10 || c.dropped == 100 || c.dropped == 1000)
        PBX_LOG(fac_media, 4, "Port %d: Dropped %d SRTP packets with wrong MAC", format_arg_int(port),
                format_arg_int(c.dropped));
}

str srtp_key_fingerprint(const str& material) { return hex_encode(sha256_digest(material), false).left(8); }
