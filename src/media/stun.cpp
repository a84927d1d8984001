#include "media/stun.h"

#include <cstddef>

namespace {

constexpr uint8_t magic_cookie[4] = {0x21, 0x12, 0xa4, 0x42};

uint16_t read16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void append16(str& out, uint16_t value)
{
    out.append_char(char(value >> 8));
    out.append_char(char(value & 0xff));
}

}  // namespace

stun_message::stun_message(const str& bytes, bool with_cookie) : cookie(with_cookie)
{
    if (bytes.length() < 20)
        return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    type = read16(p);
    std::size_t length = read16(p + 2);
    if (20 + length > std::size_t(bytes.length()))
        return;
    if (with_cookie) {
        for (int i = 0; i < 4; i++)
            if (p[4 + i] != magic_cookie[i])
                return;
        transaction_id = bytes.substr(8, 12);
    } else {
        transaction_id = bytes.substr(4, 16);
    }
    std::size_t offset = 20, end = 20 + length;
    while (offset + 4 <= end) {
        uint16_t attribute = read16(p + offset);
        std::size_t value_length = read16(p + offset + 2);
        if (offset + 4 + value_length > end)
            return;
        if (attribute == stun_attribute_mapped_address)
            mapped_address = bytes.substr(int(offset + 4), int(value_length));
        offset += 4 + ((value_length + 3) & ~std::size_t(3));
    }
    valid = true;
}

stun_message::stun_message(uint16_t message_type, const str& id, bool with_cookie)
    : valid(true), cookie(with_cookie), type(message_type), transaction_id(id)
{
}

void stun_message::set_mapped_address(const str& address_bytes, int port)
{
    mapped_address.clear();
    mapped_address.append_char(0);
    mapped_address.append_char(address_bytes.length() == 16 ? 2 : 1);
    append16(mapped_address, uint16_t(port));
    mapped_address.append(address_bytes);
}

str stun_message::encode() const
{
    str attributes;
    if (!mapped_address.is_empty()) {
        append16(attributes, stun_attribute_mapped_address);
        append16(attributes, uint16_t(mapped_address.length()));
        attributes.append(mapped_address);
        while (attributes.length() % 4 != 0)
            attributes.append_char(0);
    }
    str out;
    append16(out, type);
    append16(out, uint16_t(attributes.length()));
    if (cookie)
        out.append_bytes(magic_cookie, 4);
    str id = transaction_id;
    int wanted = cookie ? 12 : 16;
    out.append(id.left(wanted));
    for (int i = id.length(); i < wanted; i++)
        out.append_char(0);
    out.append(attributes);
    return out;
}
