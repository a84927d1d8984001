#include "server/trusted_addresses.h"

#include "core/format.h"
#include "core/log.h"
#include "net/access_list.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "server/tlv_message.h"

namespace {

constexpr int tag_list = 107;
constexpr int tag_seconds = 48;
constexpr int tag_comment = 117;

// A decimal element in 0..limit; false for anything else.
bool read_bounded(const str& text, int64_t limit, int64_t& out)
{
    if (!text.is_digits() || text.length() > 10)
        return false;
    out = text.to_int64();
    return out <= limit;
}

}  // namespace

void out_trusted_address(const ip_address& address, int list, int seconds, const str& comment)
{
    str elements = tlv_encode(tlv_ip_address, address.ip);
    if (address.port > 0)
        elements.append(tlv_encode_int(tlv_port, address.port));
    elements.append(tlv_encode_int(tag_list, list));
    if (seconds > 0)
        elements.append(tlv_encode_int(tag_seconds, seconds));
    if (!comment.is_empty())
        elements.append(tlv_encode(tag_comment, comment));
    out_post(tlv_encode(evt_trusted_address, elements));
}

void handle_trusted_address(const str& value)
{
    str bytes, comment;
    int64_t port = 0, list = 0, seconds = 0;
    bool valid = true;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_ip_address: bytes = element; break;
        case tlv_port: valid &= read_bounded(element, 65535, port); break;
        case tag_list: valid &= read_bounded(element, 3, list); break;
        case tag_seconds: valid &= read_bounded(element, 0x7fffffff, seconds); break;
        case tag_comment: comment = element; break;
        default:
            PBX_LOG(fac_soap, 5, "Trusted address: unknown element %d", format_arg_int(tag));
            break;
        }
    }
    if (!valid || (bytes.length() != 4 && bytes.length() != 16) || list < 1) {
        PBX_LOG(fac_soap, 3, "Trusted address: malformed event dropped");
        return;
    }
    // The whole address, and its port too when one was given: then only
    // that port is white-listed.
    const int bits = bytes.length() * 8 + (port > 0 ? 16 : 0);
    add_address_entry(ip_address(bytes, int(port)), bits, true, int(list), int(seconds), comment);
}
