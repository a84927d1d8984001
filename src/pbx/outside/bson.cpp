#include "pbx/outside/bson.h"
#include "core/byte_order.h"

namespace {

str element_head(char type, const str& key)
{
    str out;
    out += type;
    out += key;
    out += '\0';
    return out;
}

}  // namespace

str bson_document(const str& body)
{
    str out;
    append_le32(out, uint32_t(body.length() + 5));
    out += body;
    out += '\0';
    return out;
}

str bson_string(const str& key, const str& value)
{
    str out = element_head('\x02', key);
    append_le32(out, uint32_t(value.length() + 1));
    out += value;
    out += '\0';
    return out;
}

str bson_subdocument(const str& key, const str& body, bool is_array)
{
    return element_head(is_array ? '\x04' : '\x03', key) + bson_document(body);
}

str bson_int32(const str& key, int32_t value)
{
    str out = element_head('\x10', key);
    append_le32(out, uint32_t(value));
    return out;
}

str bson_datetime(const str& key, time_ms value)
{
    str out = element_head('\x09', key);
    append_le64(out, uint64_t(int64_t(value.value)));
    return out;
}
