#include "sip/ntlm.h"

#include <climits>

#include "core/codec.h"
#include "core/crc32.h"
#include "core/text_util.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "crypto/rc4.h"

namespace {

enum : uint32_t {
    negotiate_unicode = 0x00000001,
    negotiate_oem = 0x00000002,
    request_target = 0x00000004,
    negotiate_sign = 0x00000010,
    negotiate_datagram = 0x00000040,
    negotiate_ntlm = 0x00000200,
    negotiate_always_sign = 0x00008000,
    negotiate_ntlm2_key = 0x00080000,
    request_init_response = 0x00100000,
    negotiate_target_info = 0x00800000,
    negotiate_128 = 0x20000000,
    negotiate_key_exchange = 0x40000000,
};

const struct {
    uint32_t bit;
    const char* name;
} flag_names[] = {
    {0x00000001, "NEGOTIATE_UNICODE"},
    {0x00000002, "NEGOTIATE_OEM"},
    {0x00000004, "REQUEST_TARGET"},
    {0x00000010, "NEGOTIATE_SIGN"},
    {0x00000020, "NEGOTIATE_SEAL"},
    {0x00000040, "NEGOTIATE_DATAGRAM_STYLE"},
    {0x00000080, "NEGOTIATE_LAN_MANAGER_KEY"},
    {0x00000100, "NEGOTIATE_NETWARE"},
    {0x00000200, "NEGOTIATE_NTLM"},
    {0x00000800, "NEGOTIATE_ANONYMOUS"},
    {0x00001000, "NEGOTIATE_DOMAIN_SUPPLIED"},
    {0x00002000, "NEGOTIATE_WORKSTATION_SUPPLIED"},
    {0x00004000, "NEGOTIATE_LOCAL_CALL"},
    {0x00008000, "NEGOTIATE_ALWAYS_SIGN"},
    {0x00010000, "TARGET_TYPE_DOMAIN"},
    {0x00020000, "TARGET_TYPE_SERVER"},
    {0x00040000, "TARGET_TYPE_SHARE"},
    {0x00080000, "NEGOTIATE_NTLM2_KEY"},
    {0x00100000, "REQUEST_INIT_RESPONSE"},
    {0x00200000, "REQUEST_ACCEPT_RESPONSE"},
    {0x00400000, "REQUEST_NON_NT_SESSION_KEY"},
    {0x00800000, "NEGOTIATE_TARGET_INFO"},
    {0x20000000, "NEGOTIATE_128"},
    {0x40000000, "NEGOTIATE_KEY_EXCHANGE"},
    {0x80000000, "NEGOTIATE_56"},
};

const str signature_text("NTLMSSP", 8);  // with its zero byte
const uint32_t sequence_number = 100;

str le16(uint32_t v)
{
    return str(char(v & 0xff), char((v >> 8) & 0xff));
}

str le32(uint32_t v)
{
    return str(char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char((v >> 24) & 0xff));
}

str le64(uint64_t v)
{
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}

uint32_t read_le16(const str& b, int at)
{
    return b.at(at) | (b.at(at + 1) << 8);
}

uint32_t read_le32(const str& b, int at)
{
    return read_le16(b, at) | (read_le16(b, at + 2) << 16);
}

// A security buffer's bytes, or false when it points outside the message.
bool read_buffer(const str& message, int at, str& out)
{
    if (at + 8 > message.length())
        return false;
    uint32_t length = read_le16(message, at);
    uint32_t offset = read_le32(message, at + 4);
    if (offset > uint32_t(message.length()) || length > uint32_t(message.length()) - offset)
        return false;
    out = message.substr(int(offset), int(length));
    return true;
}

// Texts arrive in characters of one or two bytes; a name keeps the first
// byte of each, so UTF-16 names become their low bytes.
str narrow_text(const str& bytes, int width)
{
    if (width == 1)
        return bytes;
    str out;
    for (int i = 0; i + 1 < bytes.length(); i += 2)
        out.append_char(char(bytes.at(i)));
    return out;
}

str widen(const str& text)
{
    str out;
    for (int i = 0; i < text.length(); i++) {
        out.append_char(char(text.at(i)));
        out.append_char(0);
    }
    return out;
}

str wire_text(const str& text, uint32_t flags)
{
    return flags & negotiate_unicode ? widen(text) : text;
}

// Appends an item to the payload and its buffer to the header.
void lay_out(ntlm_context& context, str& header, str& payload, const str& item)
{
    header += le16(uint32_t(item.length())) + le16(uint32_t(item.length())) + le32(uint32_t(context.payload_offset));
    payload += item;
    context.payload_offset += item.length();
}

}  // namespace

void ntlm_context::parse_challenge(const str& base64, bool v2, int64_t seconds)
{
    *this = ntlm_context();
    use_v2 = v2;
    time = seconds;
    str message = base64_decode(base64);
    if (message.length() < 32 || message.left(8) != signature_text || message.at(8) != 2)
        return;
    str target_name;
    if (!read_buffer(message, 12, target_name))
        return;
    flags = read_le32(message, 20);
    server_challenge = message.substr(24, 8);
    int width = flags & negotiate_unicode ? 2 : 1;
    if (flags & negotiate_target_info) {
        int at = read_le32(message, 16) > 32 ? 40 : 32;
        if (!read_buffer(message, at, target_info))
            return;
        int pos = 0;
        while (pos + 4 <= target_info.length()) {
            int id = target_info.at(pos);
            int length = int(read_le16(target_info, pos + 2));
            if (id == 0)
                break;
            if (pos + 4 + length > target_info.length())
                return;  // an entry that runs past its buffer: not a challenge we read
            str value = target_info.substr(pos + 4, length);
            switch (id) {
            case 1: nb_computer = narrow_text(value, width); break;
            case 2: nb_domain = narrow_text(value, width); break;
            case 3: dns_computer = narrow_text(value, width); break;
            case 4: dns_domain = narrow_text(value, width); break;
            case 7: timestamp = value; break;
            default: break;
            }
            pos += 4 + length;
        }
    }
    user_domain = narrow_text(target_name, width);
    parsed = true;
}

bool ntlm_context::has_ess128() const
{
    return (flags & negotiate_ntlm2_key) && (flags & negotiate_128);
}

str ntlm_negotiate_message()
{
    const str empty_buffer = le16(0) + le16(0) + le32(32);
    return signature_text + le32(1) + le32(negotiate_oem | negotiate_ntlm) + empty_buffer + empty_buffer;
}

str ntlm_lm_hash(const str& password)
{
    str upper = password.to_upper().left(14);
    str hash;
    for (int half = 0; half < 2; half++) {
        uint8_t key[7] = {};
        for (int i = 0; i < 7; i++)
            key[i] = upper.at(7 * half + i);
        des_context des;
        des_set_key(des, key);
        hash += des_encrypt_block(des, "KGS!@#$%");
    }
    return hash;
}

str ntlm_nt_hash(const str& password)
{
    return md4_digest(widen(password));
}

str ntlm_des_response(const str& hash16, const str& server_challenge)
{
    str response;
    for (int part = 0; part < 3; part++) {
        uint8_t key[7] = {};
        for (int i = 0; i < 7 && 7 * part + i < 16; i++)
            key[i] = hash16.at(7 * part + i);
        des_context des;
        des_set_key(des, key);
        response += des_encrypt_block(des, server_challenge);
    }
    return response;
}

str ntlm_v2_response(ntlm_context& context, const str& nt_hash, const str& user, const str& client_challenge,
                     const str& timestamp8)
{
    str key = hmac_md5(nt_hash, widen(user.to_upper() + context.user_domain));
    str blob = str(char(1), char(1), char(0), char(0)) + le32(0) + timestamp8 + client_challenge + le32(0) +
               context.target_info + le32(0);
    str proof = hmac_md5(key, context.server_challenge + blob);
    context.session_base_key = hmac_md5(key, proof);
    return proof + blob;
}

str ntlm_authenticate_message(ntlm_context& context, const str& user, const str& password)
{
    uint32_t offered = context.flags;
    if (offered & negotiate_key_exchange)
        context.exported_session_key = random_id(16);

    str user_name = user;
    int backslash = user.substr_from(1).find_char('\\');
    if (backslash >= 0) {
        context.user_domain = user.left(backslash + 1);
        str rest = user.substr_from(backslash + 2);
        int second = rest.find_char('\\');
        user_name = second >= 0 ? rest.left(second) : rest;
    } else if (context.user_domain.is_empty()) {
        context.user_domain = context.nb_domain;
    }

    uint32_t flags = request_target | negotiate_datagram;
    if (offered & negotiate_unicode)
        flags |= negotiate_unicode;
    else if (offered & negotiate_oem)
        flags |= negotiate_oem;
    if (offered & negotiate_sign)
        flags |= negotiate_sign;
    if ((offered & negotiate_ntlm) && !context.use_v2)
        flags |= negotiate_ntlm;
    flags |= offered & (negotiate_always_sign | request_init_response | negotiate_target_info |
                        negotiate_key_exchange | negotiate_ntlm2_key | negotiate_128);
    context.flags = flags;

    str lm_response, nt_response;
    str nt_hash = ntlm_nt_hash(password);
    if (context.use_v2) {
        str stamp = context.timestamp;
        if (stamp.is_empty())
            stamp = le64(uint64_t(context.time) * 10000000u + 116444736000000000u);
        context.client_challenge = random_id(8);
        nt_response = ntlm_v2_response(context, nt_hash, user_name, context.client_challenge, stamp);
    } else {
        lm_response = ntlm_des_response(ntlm_lm_hash(password), context.server_challenge);
        nt_response = ntlm_des_response(nt_hash, context.server_challenge);
        context.session_base_key = md4_digest(nt_hash);
    }
    str session_key;
    if (flags & negotiate_key_exchange) {
        rc4_state rc4;
        rc4_init(rc4, context.session_base_key);
        session_key = rc4_crypt(rc4, context.exported_session_key);
    }

    // The payload is laid out in its own order; the header lists the
    // buffers in the message's order.
    context.payload_offset = 64;
    str domain_buffer, user_buffer, workstation_buffer, lm_buffer, nt_buffer, key_buffer, payload;
    lay_out(context, domain_buffer, payload, wire_text(context.user_domain, flags));
    lay_out(context, user_buffer, payload, wire_text(user_name, flags));
    lay_out(context, workstation_buffer, payload, str());
    lay_out(context, lm_buffer, payload, lm_response);
    lay_out(context, nt_buffer, payload, nt_response);
    lay_out(context, key_buffer, payload, session_key);
    str message = signature_text + le32(3) + lm_buffer + nt_buffer + domain_buffer + user_buffer +
                  workstation_buffer + key_buffer + le32(flags) + payload;
    return base64_encode(message, INT_MAX);
}

str ntlm_sign(const str& message, const str& key)
{
    str plain = le32(0) + le32(crc32(message)) + le32(sequence_number);
    rc4_state rc4;
    rc4_init(rc4, key);
    str sealed = rc4_crypt(rc4, plain);
    return hex_encode(le32(1) + random_bytes(4) + sealed.substr(4, 8), false);
}

str ntlm_sign_ess(const str& message, const str& signing_key, const str& sealing_seed)
{
    str checksum = hmac_md5(signing_key, le32(sequence_number) + message).left(8);
    rc4_state rc4;
    rc4_init(rc4, md5_digest(sealing_seed + le32(sequence_number)));
    return hex_encode(le32(1) + rc4_crypt(rc4, checksum) + le32(sequence_number), false);
}

str ntlm_flag_names(uint32_t flags)
{
    str names;
    for (const auto& f : flag_names)
        if (flags & f.bit) {
            names.append_char(' ');
            names.append_cstr(f.name);
        }
    return names.trim(" ");
}
