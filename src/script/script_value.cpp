// Script values and their passage to and from the script heap.
//
// The readers and pushers run inside protected calls: any Duktape call here
// may throw (an allocation the heap refuses), which unwinds by longjmp to
// the protected call. So no frame of these functions holds an object with
// a destructor across a Duktape call; what was written into the output
// before a throw is complete and stays valid.
#include "script/script_value.h"

#include <duktape.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/format.h"

namespace {

const script_value undefined_value;

// A number as a script prints it (String(value)): the fewest digits that
// read back as the same number, in plain form from 1e-6 up to below 1e21
// and in exponent form ("1e+21", "2.5e-7") outside.
str number_text(double value)
{
    if (std::isnan(value) || std::isinf(value))
        return str("null");
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return str(int64_t(value), 0);
    // The shortest digits and their exponent, as "d.ddde-XX".
    char scientific[40];
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                       std::chars_format::scientific);
    if (written.ec != std::errc())
        return str("null");
    const std::string_view all(scientific, size_t(written.ptr - scientific));
    const size_t e = all.find('e');
    std::string digits;
    for (size_t i = 0; i < e; i++)
        if (all[i] != '.')
            digits.push_back(all[i]);
    const int k = int(digits.size());
    const int n = std::atoi(std::string(all.substr(e + 1)).c_str()) + 1;  // digits before the point
    std::string out = value < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        out += digits + std::string(size_t(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n));
    } else if (-6 < n && n <= 0) {
        out += "0." + std::string(size_t(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1)
            out += "." + digits.substr(1);
        out += n - 1 < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(n - 1));
    }
    return str(out.data(), int(out.size()));
}

// The length of the well-formed sequence at p (at most left bytes long),
// 0 when none starts there. An encoded UTF-16 half (ED A0..BF xx) counts
// as well-formed here; half tells which it is (1 high, 2 low, else 0).
size_t sequence_length(const unsigned char* p, size_t left, int& half)
{
    const int n = utf8_sequence_length(p, int(left), true);
    half = n == 3 && p[0] == 0xED && p[1] >= 0xA0 ? (p[1] < 0xB0 ? 1 : 2) : 0;
    return size_t(n);
}

void append_json(str& out, const script_value& v, int depth)
{
    if (depth > script_value_max_depth) {
        out.append_cstr("null");
        return;
    }
    switch (v.kind) {
    case script_boolean:
        out.append_cstr(v.flag ? "true" : "false");
        return;
    case script_number:
        out.append(number_text(v.value));
        return;
    case script_text:
    case script_bytes:
        out.append(format("%j", format_arg_str(v.data)));
        return;
    case script_array: {
        out.append_char('[');
        bool first = true;
        for (const auto& [name, item] : v.members) {
            if (!first)
                out.append_char(',');
            first = false;
            append_json(out, item, depth + 1);
        }
        out.append_char(']');
        return;
    }
    case script_object: {
        out.append_char('{');
        bool first = true;
        for (const auto& [name, item] : v.members) {
            if (item.kind == script_undefined || item.kind == script_native)
                continue;
            if (!first)
                out.append_char(',');
            first = false;
            out.append(format("%j:", format_arg_str(name)));
            append_json(out, item, depth + 1);
        }
        out.append_char('}');
        return;
    }
    case script_undefined:
    case script_null:
    case script_native:
        out.append_cstr("null");
        return;
    default:
        out.append_cstr("null");
        return;
    }
}

// Pushes the text as a string; no temporary object lives across the push.
void push_bytes_as_string(duk_context* ctx, const str& text)
{
    duk_push_lstring(ctx, text.data(), duk_size_t(text.length()));
}

void read_bounded(duk_context* ctx, int index, script_value& out, int depth, int& nodes)
{
    if (++nodes > script_value_max_nodes || depth > script_value_max_depth)
        return;
    index = duk_normalize_index(ctx, index);
    switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_NULL:
        out.kind = script_null;
        return;
    case DUK_TYPE_BOOLEAN:
        out.kind = script_boolean;
        out.flag = duk_get_boolean(ctx, index) != 0;
        return;
    case DUK_TYPE_NUMBER:
        out.kind = script_number;
        out.value = duk_get_number(ctx, index);
        return;
    case DUK_TYPE_STRING: {
        duk_size_t length = 0;
        const char* bytes = duk_get_lstring(ctx, index, &length);
        out.kind = script_text;
        out.data = script_heap_text(bytes, length);
        return;
    }
    case DUK_TYPE_BUFFER:
    case DUK_TYPE_OBJECT:
        break;
    default:
        return;
    }
    if (duk_is_buffer_data(ctx, index)) {
        duk_size_t length = 0;
        const void* bytes = duk_get_buffer_data(ctx, index, &length);
        out.kind = script_bytes;
        out.data = str(static_cast<const char*>(bytes), int(length));
        return;
    }
    if (duk_is_function(ctx, index))
        return;
    if (duk_is_array(ctx, index)) {
        out.kind = script_array;
        const duk_size_t count = duk_get_length(ctx, index);
        for (duk_size_t i = 0; i < count && nodes <= script_value_max_nodes; i++) {
            out.members.emplace_back();
            duk_get_prop_index(ctx, index, duk_uarridx_t(i));
            read_bounded(ctx, -1, out.members.back().second, depth + 1, nodes);
            duk_pop(ctx);
        }
        return;
    }
    out.kind = script_object;
    duk_enum(ctx, index, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (nodes <= script_value_max_nodes && duk_next(ctx, -1, 1)) {
        duk_size_t length = 0;
        const char* key = duk_get_lstring(ctx, -2, &length);
        out.members.emplace_back();
        out.members.back().first = script_heap_text(key, length);
        read_bounded(ctx, -1, out.members.back().second, depth + 1, nodes);
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
}

} // namespace

str script_heap_text(const char* bytes, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    bool halves = false;
    for (size_t i = 0; i < length;) {
        int half = 0;
        const size_t n = sequence_length(p + i, length - i, half);
        if (n == 0)
            return str(bytes, int(length));
        halves = halves || half != 0;
        i += n;
    }
    if (!halves)
        return str(bytes, int(length));
    str out;
    out.reserve(int(length));
    for (size_t i = 0; i < length;) {
        int half = 0;
        const size_t n = sequence_length(p + i, length - i, half);
        int next = 0;
        if (half == 1 && i + 3 < length && sequence_length(p + i + 3, length - i - 3, next) == 3 && next == 2) {
            const uint32_t high = 0xD000u | (uint32_t(p[i + 1] & 0x3F) << 6) | uint32_t(p[i + 2] & 0x3F);
            const uint32_t low = 0xD000u | (uint32_t(p[i + 4] & 0x3F) << 6) | uint32_t(p[i + 5] & 0x3F);
            const uint32_t code = 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
            const char four[4] = {char(0xF0 | (code >> 18)), char(0x80 | ((code >> 12) & 0x3F)),
                                  char(0x80 | ((code >> 6) & 0x3F)), char(0x80 | (code & 0x3F))};
            out.append_bytes(four, 4);
            i += 6;
            continue;
        }
        if (half != 0)
            out.append_bytes("\xEF\xBF\xBD", 3);
        else
            out.append_bytes(p + i, int(n));
        i += n;
    }
    return out;
}

script_value script_value::text(const str& value)
{
    script_value v;
    v.kind = script_text;
    v.data = value;
    return v;
}

script_value script_value::number(double value)
{
    script_value v;
    v.kind = script_number;
    v.value = value;
    return v;
}

script_value script_value::boolean(bool value)
{
    script_value v;
    v.kind = script_boolean;
    v.flag = value;
    return v;
}

script_value script_value::bytes(const str& value)
{
    script_value v;
    v.kind = script_bytes;
    v.data = value;
    return v;
}

script_value script_value::null_value()
{
    script_value v;
    v.kind = script_null;
    return v;
}

script_value script_value::object()
{
    script_value v;
    v.kind = script_object;
    return v;
}

script_value script_value::array()
{
    script_value v;
    v.kind = script_array;
    return v;
}

script_value script_value::native(script_native_fn fn, int argument_count, double bound)
{
    script_value v;
    v.kind = script_native;
    v.fn = fn;
    v.argument_count = argument_count;
    v.value = bound;
    return v;
}

script_value& script_value::set(const str& name, const script_value& value)
{
    members.emplace_back(name, value);
    return *this;
}

script_value& script_value::push(const script_value& value)
{
    members.emplace_back(str(), value);
    return *this;
}

const script_value& script_value::member(const str& name) const
{
    if (kind != script_object)
        return undefined_value;
    for (const auto& [key, item] : members)
        if (key == name)
            return item;
    return undefined_value;
}

bool script_value::has(const str& name) const
{
    return !member(name).is_undefined();
}

str script_value::as_text() const
{
    switch (kind) {
    case script_text:
    case script_bytes:
        return data;
    case script_number:
        return number_text(value);
    case script_boolean:
        return str(flag ? "true" : "false");
    default:
        return str();
    }
}

str script_value::text_or_json() const
{
    switch (kind) {
    case script_text:
    case script_bytes:
        return data;
    case script_undefined:
    case script_null:
    case script_native:
        return str();
    default:
        return script_value_json(*this);
    }
}

double script_value::as_number() const
{
    switch (kind) {
    case script_number:
        return value;
    case script_boolean:
        return flag ? 1 : 0;
    case script_text:
        return data.to_double();
    default:
        return 0;
    }
}

bool script_value::as_bool() const
{
    switch (kind) {
    case script_boolean:
        return flag;
    case script_number:
        return value != 0;
    case script_text:
        return data == "true";
    default:
        return false;
    }
}

str script_value_json(const script_value& value)
{
    str out;
    append_json(out, value, 0);
    return out;
}

void push_script_value(duk_context* ctx, const script_value& v)
{
    switch (v.kind) {
    case script_null:
        duk_push_null(ctx);
        return;
    case script_boolean:
        duk_push_boolean(ctx, v.flag);
        return;
    case script_number:
        duk_push_number(ctx, v.value);
        return;
    case script_text:
        push_bytes_as_string(ctx, v.data);
        return;
    case script_bytes: {
        void* room = duk_push_fixed_buffer(ctx, duk_size_t(v.data.length()));
        if (v.data.length() > 0)
            __builtin_memcpy(room, v.data.data(), size_t(v.data.length()));
        duk_push_buffer_object(ctx, -1, 0, duk_size_t(v.data.length()), DUK_BUFOBJ_UINT8ARRAY);
        duk_remove(ctx, -2);
        return;
    }
    case script_array: {
        duk_push_array(ctx);
        duk_uarridx_t i = 0;
        for (const auto& item : v.members) {
            push_script_value(ctx, item.second);
            duk_put_prop_index(ctx, -2, i++);
        }
        return;
    }
    case script_object:
        duk_push_object(ctx);
        for (const auto& [name, item] : v.members) {
            push_script_value(ctx, item);
            duk_put_prop_lstring(ctx, -2, name.data(), duk_size_t(name.length()));
        }
        return;
    case script_native:
        duk_push_c_function(ctx, v.fn, v.argument_count);
        duk_push_number(ctx, v.value);
        duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("bound"));
        return;
    case script_undefined:
        duk_push_undefined(ctx);
        return;
    default:
        duk_push_undefined(ctx);
        return;
    }
}

void read_script_value(duk_context* ctx, int index, script_value& out)
{
    int nodes = 0;
    read_bounded(ctx, index, out, 0, nodes);
}
