#include "net/stun.h"

#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/log.h"
#include "core/text_util.h"
#include "crypto/hmac.h"
#include "crypto/secret_compare.h"

namespace {

constexpr uint8_t cookie_bytes[4] = {0x21, 0x12, 0xA4, 0x42};
constexpr uint32_t fingerprint_xor = 0x5354554Eu;

// Known types in the order the encoder writes them. PRIORITY and
// ICE-CONTROLLING are kept when received but never written back.
constexpr uint16_t slot_types[stun_slot_count] = {
    0x000F, 0x0001, 0x0020, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D,
    0x000E, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x8029, 0x0025, 0x0008, 0x8028, 0x0024, 0x802A,
};
constexpr int written_slots = 23;  // up to and including USE-CANDIDATE

int slot_index(uint16_t t)
{
    for (int i = 0; i < stun_slot_count; i++)
        if (slot_types[i] == t)
            return i;
    return -1;
}

void put16(str& s, int at, uint32_t v)
{
    s.set_at(at, uint8_t((v >> 8) & 0xFF));
    s.set_at(at + 1, uint8_t(v & 0xFF));
}

str with_length(const str& bytes, int p, uint32_t length)
{
    str head = bytes.left(p);
    put16(head, 2, length);
    return head;
}

}  // namespace

stun_message::stun_message(const str& bytes, bool cookie) : raw(bytes), magic_cookie(cookie) { parse(); }

stun_message::stun_message(uint16_t message_type, const str& id, bool cookie)
    : type(message_type), transaction_id(id), magic_cookie(cookie), valid(true)
{
    if (transaction_id.is_empty())
        transaction_id = random_id(cookie ? 12 : 16);
}

str* stun_message::slot(uint16_t t)
{
    int i = slot_index(t);
    return i < 0 ? nullptr : &slots[i];
}

const str* stun_message::slot(uint16_t t) const
{
    int i = slot_index(t);
    return i < 0 ? nullptr : &slots[i];
}

str stun_message::attribute(uint16_t t) const
{
    const str* s = slot(t);
    return s ? *s : str();
}

void stun_message::set_mapped_address(const str& address_bytes, int port)
{
    slots[slot_index(stun_attribute_mapped_address)] =
        stun_address_value(address_bytes.length() == 16 ? 2 : 1, address_bytes, port);
}

void stun_message::parse()
{
    const int size = raw.length();
    const unsigned char* p = raw.bytes();
    if (size < 4)
        return;
    type = load_be16(p);
    const int length = load_be16(p + 2);
    valid = size >= 20 && 20 + length == size;
    // The transaction id runs to where the attributes begin by the length
    // field; a wrong length gives a shorter or longer id, never a read past
    // the bytes.
    int id_start = magic_cookie ? 8 : 4;
    int id_end = size - length;
    transaction_id = id_end > id_start ? raw.substr(id_start, id_end - id_start) : str();
    int offset = magic_cookie ? 20 : 4 + transaction_id.length();
    while (offset + 4 <= size) {
        uint16_t t = load_be16(p + offset);
        int value_length = load_be16(p + offset + 2);
        int start = offset + 4;
        int take = value_length <= size - start ? value_length : size - start;
        str value = raw.substr(start, take);
        offset = start + ((value_length + 3) & ~3);
        int i = slot_index(t);
        if (i >= 0) {
            slots[i] = t == stun_attribute_use_candidate ? str("use-candidate") : value;
            continue;
        }
        PBX_LOG(fac_sip, 8, "STUN: Unknown message attribute type %d", format_arg_int(t));
        if (t < 0x8000)
            append_be16(unknown_attributes, t);
    }
}

str stun_message::encode()
{
    raw.clear();
    append_be16(raw, type);
    append_be16(raw, 0);
    int id_length = magic_cookie ? 12 : 16;
    if (magic_cookie)
        raw.append_bytes(cookie_bytes, 4);
    raw.append(transaction_id.left(id_length));
    for (int i = transaction_id.length(); i < id_length; i++)
        raw.append_char(0);
    for (int i = 0; i < written_slots; i++) {
        if (slots[i].is_empty())
            continue;
        if (slot_types[i] == stun_attribute_use_candidate)
            raw.append(stun_attribute(stun_attribute_use_candidate, str()));
        else
            raw.append(stun_attribute(slot_types[i], slots[i]));
    }
    raw.append(extra_attributes);
    // RFC 5389 15.4: the length counts MESSAGE-INTEGRITY itself while its
    // HMAC is computed; 15.5: it counts FINGERPRINT while the CRC is.
    if (!integrity_key.is_empty()) {
        put16(raw, 2, uint32_t(raw.length() - 20 + 24));
        str mac = hmac_sha1(integrity_key, raw);
        slots[slot_index(stun_attribute_message_integrity)] = mac;
        raw.append(stun_attribute(stun_attribute_message_integrity, mac));
    }
    if (add_fingerprint) {
        put16(raw, 2, uint32_t(raw.length() - 20 + 8));
        uint32_t crc = crc32(raw) ^ fingerprint_xor;
        str value;
        append_be16(value, crc >> 16);
        append_be16(value, crc & 0xFFFF);
        slots[slot_index(stun_attribute_fingerprint)] = value;
        raw.append(stun_attribute(stun_attribute_fingerprint, value));
    } else {
        put16(raw, 2, uint32_t(raw.length() - 20));
    }
    return raw;
}

bool stun_message::check_integrity(const str& key) const
{
    const int size = raw.length();
    bool has_fingerprint = !slots[slot_index(stun_attribute_fingerprint)].is_empty();
    int p = size - (has_fingerprint ? 32 : 24);
    if (p < 20)
        return false;
    const unsigned char* b = raw.bytes();
    if (load_be16(b + p) != stun_attribute_message_integrity || load_be16(b + p + 2) != 20)
        return false;
    str mac = hmac_sha1(key, with_length(raw, p, uint32_t(p + 24 - 20)));
    return secrets_equal(mac, raw.substr(p + 4, 20));
}

bool stun_message::check_fingerprint() const
{
    const int size = raw.length();
    int p = size - 8;
    if (p < 20)
        return false;
    const unsigned char* b = raw.bytes();
    if (load_be16(b + p) != stun_attribute_fingerprint || load_be16(b + p + 2) != 4)
        return false;
    uint32_t crc = crc32_bytes(b, size_t(p)) ^ fingerprint_xor;
    uint32_t got = uint32_t(b[p + 4]) << 24 | uint32_t(b[p + 5]) << 16 | uint32_t(b[p + 6]) << 8 | b[p + 7];
    return crc == got;
}

bool stun_has_magic_cookie(const str& bytes)
{
    if (bytes.length() < 8)
        return false;
    for (int i = 0; i < 4; i++)
        if (bytes.at(4 + i) != cookie_bytes[i])
            return false;
    return true;
}

uint32_t stun_message_type(const str& bytes) { return bytes.length() < 2 ? 0 : uint32_t(bytes.at(0) << 8 | bytes.at(1)); }

str stun_attribute(uint16_t attribute_type, const str& value)
{
    str out;
    int n = value.length() > 0xFFFF ? 0xFFFF : value.length();
    append_be16(out, attribute_type);
    append_be16(out, uint32_t(n));
    out.append(value.left(n));
    while (out.length() % 4)
        out.append_char(0);
    return out;
}

str stun_address_value(int family, const str& address, int port)
{
    str out;
    out.append_char(0);
    out.append_char(char(family));
    append_be16(out, uint32_t(port) & 0xFFFF);
    out.append(address);
    return out;
}

str stun_xor_address_value(int family, const str& address, int port, const str& transaction_id)
{
    str mask = str(reinterpret_cast<const unsigned char*>(cookie_bytes), 4) + transaction_id.left(12);
    str out;
    out.append_char(0);
    out.append_char(char(family));
    append_be16(out, (uint32_t(port) ^ 0x2112u) & 0xFFFF);
    for (int i = 0; i < address.length(); i++)
        out.append_char(char(address.at(i) ^ mask.at(i)));
    return out;
}
