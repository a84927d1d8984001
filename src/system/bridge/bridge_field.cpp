#include "system/bridge/bridge_field.h"

const bridge_field* bridge_find_field(std::span<const bridge_field> fields, int tag)
{
    for (const bridge_field& f : fields)
        if (f.tag == tag)
            return &f;
    return nullptr;
}

str bridge_encode(int outer_tag, std::span<const bridge_field> fields, const bridge_values& values)
{
    str elements;
    for (const bridge_field& f : fields)
        for (const auto& [field, value] : values)
            if (field == &f)
                tlv_append(elements, f.tag, value);
    return tlv_encode(outer_tag, elements);
}

const bridge_field* bridge_reader::next(str& value)
{
    int tag = 0;
    while (reader_.next(tag, value)) {
        if (const bridge_field* f = bridge_find_field(fields_, tag))
            return f;
        skipped_++;
    }
    return nullptr;
}

bridge_values bridge_decode(std::span<const bridge_field> fields, const str& elements)
{
    // Per field of the message, its values in message order.
    std::vector<std::vector<str>> taken(fields.size());
    bridge_reader reader(fields, elements);
    str value;
    while (const bridge_field* f = reader.next(value)) {
        std::vector<str>& slot = taken[size_t(f - fields.data())];
        if (!f->list)
            slot.clear();
        slot.push_back(value);
    }
    bridge_values out;
    for (size_t i = 0; i < fields.size(); i++)
        for (const str& v : taken[i])
            out.emplace_back(&fields[i], v);
    return out;
}
