#pragma once
// One inner element of a message between the halves, as the catalogue
// (system/bridge/srv_catalogue.h) declares it, and the one encoder and the
// one decoder of such elements.
//
// The encoder writes one element of a declared field; a builder calls it
// field by field in the order the catalogue lists the message's fields,
// which is the order on the wire. bridge_encode writes a whole message of
// (field, value) pairs in that order. The decoder hands back each element
// with the field its tag declares, in whatever order the elements come,
// and skips the tags the message does not declare; a field that occurs
// twice keeps its last value unless it is a list.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/tlv_message.h"

enum class bridge_kind : uint8_t {
    text,     // the bytes of a str; an optional one is left out when empty
    integer,  // decimal text
    flag,     // "true" or "false"
    raw,      // address bytes, a packet, DTLS data
    group,    // a message of inner elements of its own
};

struct bridge_field {
    uint8_t tag;
    const char* name;
    bridge_kind kind;
    bool list = false;  // repeated: every element of the tag, in message order
};

// The encoder, one element at a time, appended to a message's elements.
inline void bridge_put(str& elements, const bridge_field& f, const str& value)
{
    tlv_append(elements, f.tag, value);
}
// Left out when the value is empty (an optional text).
inline void bridge_put_if(str& elements, const bridge_field& f, const str& value)
{
    if (!value.is_empty())
        tlv_append(elements, f.tag, value);
}
inline void bridge_put_int(str& elements, const bridge_field& f, int64_t value)
{
    tlv_append_int(elements, f.tag, value);
}
inline void bridge_put_unsigned(str& elements, const bridge_field& f, uint64_t value)
{
    elements.append(tlv_encode_unsigned(f.tag, value));
}
inline void bridge_put_flag(str& elements, const bridge_field& f, bool value)
{
    elements.append(tlv_encode_flag(f.tag, value));
}
inline void bridge_put_cstr(str& elements, const bridge_field& f, const char* value)
{
    elements.append(tlv_encode_cstr(f.tag, value));
}
// One element on its own, for a message that starts with it.
inline str bridge_element(const bridge_field& f, const str& value)
{
    return tlv_encode(f.tag, value);
}
inline str bridge_element_int(const bridge_field& f, int64_t value)
{
    return tlv_encode_int(f.tag, value);
}
inline str bridge_element_flag(const bridge_field& f, bool value)
{
    return tlv_encode_flag(f.tag, value);
}

// The field of fields whose tag is tag; nullptr when the message declares
// no such tag.
const bridge_field* bridge_find_field(std::span<const bridge_field> fields, int tag);

using bridge_values = std::vector<std::pair<const bridge_field*, str>>;

// A whole message: the outer tag and the values in the order of fields
// (the catalogue's), each list's values in their own order. A value whose
// field is not among fields is not written.
str bridge_encode(int outer_tag, std::span<const bridge_field> fields, const bridge_values& values);

// The decoder: the elements of a message's value one after another, each
// with its declared field; elements of a tag the message does not declare
// are skipped and counted.
class bridge_reader {
public:
    bridge_reader(std::span<const bridge_field> fields, const str& elements) : fields_(fields), reader_(elements) {}
    // The next declared element; nullptr past the last one.
    const bridge_field* next(str& value);
    int skipped() const { return skipped_; }

private:
    std::span<const bridge_field> fields_;
    tlv_reader reader_;
    int skipped_ = 0;
};

// Every declared element of a message's value: the single-valued fields
// once each (their last occurrence), the lists with every value, in the
// order of fields.
bridge_values bridge_decode(std::span<const bridge_field> fields, const str& elements);
