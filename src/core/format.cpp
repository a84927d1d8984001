#include "core/format.h"

#include "core/xml.h"
// Upward calls, resolved at the final link: the address printer of the
// network layer and the percent-encoding of the web layer.
#include "core/ip_address.h"
#include "core/url.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

// Slots live in thread-local storage: each thread has its own 256 records and
// count, so no lock guards them. Both start zeroed. Text and JSON-list slots
// hold their copy in the slot itself (a slot never moves, so the value's
// ring may point into it), address slots a heap copy (pooled, like every
// allocation); the release at the end of a format call destroys the copy
// and sets the slot's type back to int, so a copy is never destroyed twice.
namespace {

struct format_slot {
    int32_t type;
    union {
        int32_t i32;
        uint32_t u32;
        bool b;
        int64_t i64;
        uint64_t u64;
        const void* ptr;
    } value;
    // The copy of a text or JSON-list slot; value.ptr points here then.
    alignas(str) unsigned char text[sizeof(str)];
};

// The copy of a text slot, made in the slot.
const str* place_text(format_slot& slot, const str& value)
{
    return new (slot.text) str(value);
}
const str* place_text(format_slot& slot, str&& value)
{
    return new (slot.text) str(std::move(value));
}

constexpr int slot_limit = 256;

// A width past this would only ask for a gigantic pad; the template is the
// caller's, but script templates come from administrators.
constexpr int64_t max_width = 1 << 20;

thread_local format_slot slots[slot_limit];
thread_local int32_t slot_count;

[[noreturn]] void bad_slot_type(int32_t type)
{
    std::fprintf(stderr, "format: slot of unknown type %d\n", static_cast<int>(type));
    std::abort();
}

[[noreturn]] void bad_directive(char letter)
{
    std::fprintf(stderr, "format: no printer for directive %c\n", letter);
    std::abort();
}

void drop_copy(format_slot& slot)
{
    switch (slot.type) {
    case format_type_str:
    case format_type_json_list:
        std::launder(reinterpret_cast<str*>(slot.text))->~str();
        slot.type = format_type_int;
        break;
    case format_type_ip:
        delete static_cast<const ip_address*>(slot.value.ptr);
        slot.type = format_type_int;
        break;
    case format_type_int:
    case format_type_uint:
    case format_type_char:
    case format_type_cstr:
    case format_type_bool:
    case format_type_int64:
    case format_type_uint64:
        break;
    default:
        bad_slot_type(slot.type);
    }
}

format_slot& take_slot(int32_t type)
{
    int32_t c = slot_count;
    slot_count = c + 1;
    int index = c;
    if (static_cast<uint32_t>(c) > 255) {
        // Too many slots outstanding: the newest argument overwrites slot 255.
        slot_count = 255;
        index = 255;
    }
    format_slot& slot = slots[index];
    // A slot above the count holds no copy, except slot 255 after an
    // overflow; release that copy rather than leak it.
    drop_copy(slot);
    slot.type = type;
    slot.value.u64 = 0;
    return slot;
}

int index_of(const format_slot& slot)
{
    return static_cast<int>(&slot - slots);
}

void release_top(int count)
{
    for (int i = 0; i < count && slot_count > 0; i++) {
        slot_count--;
        drop_copy(slots[slot_count]);
    }
}

// --- printing helpers ----------------------------------------------------

const char lower_digits[] = "0123456789abcdef";
const char upper_digits[] = "0123456789ABCDEF";

void append_repeated(str& out, char c, int64_t count)
{
    char chunk[64];
    std::memset(chunk, c, sizeof chunk);
    while (count > 0) {
        int n = count > 64 ? 64 : static_cast<int>(count);
        out.append_bytes(chunk, n);
        count -= n;
    }
}

// Decimal text into buf (at least 21 bytes); returns the length.
int unsigned_decimal(char* buf, uint64_t v)
{
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; i++)
        buf[i] = tmp[n - 1 - i];
    return n;
}

int signed_decimal(char* buf, int64_t v)
{
    if (v >= 0)
        return unsigned_decimal(buf, static_cast<uint64_t>(v));
    buf[0] = '-';
    // The magnitude of the most negative value does not fit the signed type.
    return 1 + unsigned_decimal(buf + 1, 0 - static_cast<uint64_t>(v));
}

// The 32-bit hexadecimal form: whole bytes from the most significant down,
// leading zero bytes skipped, the lowest byte always printed.
int hex32(char* buf, uint32_t v, const char* digits)
{
    int n = 0;
    bool started = false;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned byte = (v >> shift) & 0xFF;
        if (byte == 0 && !started && shift != 0)
            continue;
        started = true;
        buf[n++] = digits[byte >> 4];
        buf[n++] = digits[byte & 15];
    }
    return n;
}

void append_hex_bytes(str& out, const unsigned char* p, int len, const char* digits)
{
    char chunk[256];
    int n = 0;
    for (int i = 0; i < len; i++) {
        chunk[n++] = digits[p[i] >> 4];
        chunk[n++] = digits[p[i] & 15];
        if (n == sizeof chunk) {
            out.append_bytes(chunk, n);
            n = 0;
        }
    }
    if (n > 0)
        out.append_bytes(chunk, n);
}

// The padded directives ("%d", "%x", "%X"): the text is worked out first,
// since the pad goes in front of all of it, sign included.
void print_padded(str& out, char letter, const format_slot& slot, bool zero, int64_t width)
{
    char buf[24];
    int len = 0;
    const str* text = nullptr; // a text printed from its bytes
    bool hex_text = false;
    const char* digits = letter == 'X' ? upper_digits : lower_digits;

    if (letter == 'd') {
        switch (slot.type) {
        case format_type_int:
        case format_type_char:
            len = signed_decimal(buf, slot.value.i32);
            break;
        case format_type_uint:
            len = unsigned_decimal(buf, slot.value.u32);
            break;
        case format_type_str:
            text = static_cast<const str*>(slot.value.ptr);
            break;
        case format_type_int64:
            len = signed_decimal(buf, slot.value.i64);
            break;
        case format_type_uint64:
            len = unsigned_decimal(buf, slot.value.u64);
            break;
        case format_type_cstr:
        case format_type_bool:
        case format_type_ip:
        case format_type_json_list:
            break;
        default:
            bad_slot_type(slot.type);
        }
    } else {
        switch (slot.type) {
        case format_type_int:
        case format_type_uint:
            len = hex32(buf, slot.value.u32, digits);
            break;
        case format_type_char:
            buf[0] = digits[(slot.value.u32 >> 4) & 15];
            buf[1] = digits[slot.value.u32 & 15];
            len = 2;
            break;
        case format_type_str:
            text = static_cast<const str*>(slot.value.ptr);
            hex_text = true;
            break;
        case format_type_cstr:
        case format_type_bool:
        case format_type_int64:
        case format_type_uint64:
        case format_type_ip:
        case format_type_json_list:
            break;
        default:
            bad_slot_type(slot.type);
        }
    }

    int64_t printed = len;
    if (text)
        printed = hex_text ? 2 * int64_t(text->length()) : text->length();
    if (width > printed)
        append_repeated(out, zero ? '0' : ' ', width - printed);
    if (!text)
        out.append_bytes(buf, len);
    else if (hex_text)
        append_hex_bytes(out, text->bytes(), text->length(), digits);
    else
        out.append(*text);
}

void append_bool(str& out, bool b)
{
    if (b)
        out.append_bytes("true", 4);
    else
        out.append_bytes("false", 5);
}

// "%s", "%m", "%j" and "%r": no padding.
void print_plain(str& out, char letter, const format_slot& slot)
{
    char buf[24];
    switch (slot.type) {
    case format_type_int:
        out.append_bytes(buf, signed_decimal(buf, slot.value.i32));
        return;
    case format_type_uint:
        out.append_bytes(buf, unsigned_decimal(buf, slot.value.u32));
        return;
    case format_type_char:
        if (letter == 's')
            out.append_char(static_cast<char>(slot.value.u32 & 0xFF));
        return;
    case format_type_str: {
        const str& text = *static_cast<const str*>(slot.value.ptr);
        switch (letter) {
        case 's':
            out.append(text);
            return;
        case 'm':
            out.append(xml_escape(text));
            return;
        case 'j':
            out.append_char('"');
            out.append(json_escape_string(text));
            out.append_char('"');
            return;
        case 'r':
            out.append(url_encode(text));
            return;
        default:
            bad_directive(letter);
        }
    }
    case format_type_cstr:
        if (letter == 's' && slot.value.ptr)
            out.append_cstr(static_cast<const char*>(slot.value.ptr));
        return;
    case format_type_bool:
        append_bool(out, slot.value.b);
        return;
    case format_type_ip:
        if (letter == 's')
            out.append(static_cast<const ip_address*>(slot.value.ptr)->to_string());
        return;
    case format_type_json_list:
        if (letter == 'j') {
            out.append_char('[');
            out.append(*static_cast<const str*>(slot.value.ptr));
            out.append_char(']');
        }
        return;
    case format_type_int64:
    case format_type_uint64:
        return;
    default:
        bad_slot_type(slot.type);
    }
}

// The scan shared by both entries. A template from format ends at its NUL and
// a final lone "%" prints nothing; one from format_vector is bounded by its
// length and a final lone "%" is text.
void scan(str& out, const char* t, int64_t len, bool final_percent_is_text, int count,
          const int* indexes)
{
    int next_index = 0;
    int64_t run = 0; // start of the current literal run
    int64_t i = 0;
    while (i < len) {
        // Literal runs are most of a template: the next "%" is looked for
        // by memchr rather than byte by byte.
        const void* percent = std::memchr(t + i, '%', static_cast<size_t>(len - i));
        if (!percent) {
            i = len;
            break;
        }
        i = static_cast<const char*>(percent) - t;
        if (i > run)
            out.append_bytes(t + run, static_cast<int>(i - run));
        i++;
        run = i;
        if (i == len) {
            if (final_percent_is_text)
                run = i - 1;
            break;
        }
        bool zero = t[i] == '0';
        int64_t width = 0;
        while (i < len && t[i] >= '0' && t[i] <= '9') {
            if (width < max_width)
                width = width * 10 + (t[i] - '0');
            i++;
        }
        if (width > max_width)
            width = max_width;
        if (i == len) {
            run = i;
            break;
        }
        char letter = t[i++];
        run = i;
        switch (letter) {
        case 'd':
        case 'u':
        case 's':
        case 'x':
        case 'X':
        case 'm':
        case 'j':
        case 'r': {
            if (next_index >= count)
                break;
            int index = indexes[next_index++];
            if (index < 0 || index > 255)
                break;
            const format_slot& slot = slots[index];
            if (letter == 'u')
                break;
            if (letter == 'd' || letter == 'x' || letter == 'X')
                print_padded(out, letter, slot, zero, width);
            else
                print_plain(out, letter, slot);
            break;
        }
        case '%':
            out.append_char('%');
            break;
        default:
            // Not a directive: dropped with its "%", flag and width.
            break;
        }
    }
    if (len > run)
        out.append_bytes(t + run, static_cast<int>(len - run));
}

} // namespace

// --- makers -----------------------------------------------------------------

int format_arg_int(int value)
{
    format_slot& s = take_slot(format_type_int);
    s.value.i32 = value;
    return index_of(s);
}

int format_arg_size(uint64_t count)
{
    format_slot& s = take_slot(format_type_int);
    s.value.i32 = static_cast<int32_t>(static_cast<uint32_t>(count));
    return index_of(s);
}

int format_arg_uint(unsigned value)
{
    format_slot& s = take_slot(format_type_uint);
    s.value.u32 = value;
    return index_of(s);
}

int format_arg_char(char value)
{
    format_slot& s = take_slot(format_type_char);
    s.value.i32 = static_cast<signed char>(value);
    return index_of(s);
}

int format_arg_uchar(unsigned char value)
{
    format_slot& s = take_slot(format_type_char);
    s.value.i32 = value;
    return index_of(s);
}

int format_arg_str(const str& value)
{
    format_slot& s = take_slot(format_type_str);
    s.value.ptr = place_text(s, value);
    return index_of(s);
}

int format_arg_cstr(const char* value)
{
    format_slot& s = take_slot(format_type_cstr);
    s.value.ptr = value;
    return index_of(s);
}

int format_arg_bool(bool value)
{
    format_slot& s = take_slot(format_type_bool);
    s.value.b = value;
    return index_of(s);
}

int format_arg_int64(int64_t value)
{
    format_slot& s = take_slot(format_type_int64);
    s.value.i64 = value;
    return index_of(s);
}

int format_arg_uint64(uint64_t value)
{
    format_slot& s = take_slot(format_type_uint64);
    s.value.u64 = value;
    return index_of(s);
}

int format_arg_ip(const ip_address& value)
{
    format_slot& s = take_slot(format_type_ip);
    s.value.ptr = new ip_address(value);
    return index_of(s);
}

int format_arg_json_list(const std::vector<str>& json_texts)
{
    // Joined before the slot is taken: building the text may not disturb the
    // slot stack, but keeping the slot step last keeps that obvious.
    str joined;
    for (size_t i = 0; i < json_texts.size(); i++) {
        if (i > 0)
            joined.append_char(',');
        joined.append(json_texts[i]);
    }
    format_slot& s = take_slot(format_type_json_list);
    s.value.ptr = place_text(s, std::move(joined));
    return index_of(s);
}

// --- entries ------------------------------------------------------------------

namespace {

// Texts estimated longer grow by doubling as they print.
constexpr int64_t reserve_limit = 65536;

// Room for the text a template and its slots most likely print: the
// template, each text as it stands and a number's widest digits. Escapes
// and addresses may print more, which the appends then grow into; the
// estimate only spares the moves a line built from nothing makes at each
// doubling.
int64_t printed_length_estimate(int64_t template_length, int count, const int* indexes)
{
    int64_t n = template_length;
    for (int i = 0; i < count; i++) {
        const int index = indexes[i];
        if (index < 0 || index >= slot_limit)
            continue;
        const format_slot& slot = slots[index];
        if (slot.type == format_type_str || slot.type == format_type_json_list)
            n += static_cast<const str*>(slot.value.ptr)->length() + 2;
        else
            n += 20;
    }
    return n;
}

}  // namespace

void format_core(str& out, const char* templ, int count, const int* indexes)
{
    if (templ) {
        const int64_t length = static_cast<int64_t>(std::strlen(templ));
        if (length > 0 && out.is_empty()) {
            const int64_t room = printed_length_estimate(length, count, indexes);
            if (room <= reserve_limit)
                out.reserve(static_cast<int>(room));
        }
        scan(out, templ, length, false, count, indexes);
        // A text that printed nothing holds no block, as before the room.
        if (out.is_empty())
            out.clear();
    }
    release_top(count);
}

str format_vector(const str& templ, const std::vector<int>& indexes)
{
    str out;
    scan(out, reinterpret_cast<const char*>(templ.bytes()), templ.length(), true,
         static_cast<int>(indexes.size()), indexes.data());
    for (int index : indexes) {
        if (slot_count > 0)
            slot_count--;
        if (index >= 0 && index < slot_limit)
            drop_copy(slots[index]);
    }
    return out;
}

int format_slots_in_use()
{
    return slot_count;
}

// --- JSON string escaping -------------------------------------------------------

namespace {

// Appends text[from, to) and resets from.
inline void flush_run(str& out, const unsigned char* p, int& from, int to)
{
    if (to > from)
        out.append_bytes(reinterpret_cast<const char*>(p + from), to - from);
    from = to;
}

void append_u_escape(str& out, unsigned byte)
{
    char e[6] = {'\\', 'u', '0', '0', lower_digits[(byte >> 4) & 15], lower_digits[byte & 15]};
    out.append_bytes(e, 6);
}

// Escapes shared by both forms; returns false for a byte they do not cover.
bool append_short_escape(str& out, unsigned char c)
{
    char e[2] = {'\\', 0};
    switch (c) {
    case '"': e[1] = '"'; break;
    case '\\': e[1] = '\\'; break;
    case 0x08: e[1] = 'b'; break;
    case 0x0C: e[1] = 'f'; break;
    case 0x0A: e[1] = 'n'; break;
    case 0x0D: e[1] = 'r'; break;
    case 0x09: e[1] = 't'; break;
    default: return false;
    }
    out.append_bytes(e, 2);
    return true;
}

// Well-formed UTF-8 text: printable ASCII and the sequences are copied.
void json_escape_utf8(str& out, const unsigned char* p, int len)
{
    int from = 0;
    for (int i = 0; i < len; i++) {
        unsigned char c = p[i];
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        flush_run(out, p, from, i);
        if (!append_short_escape(out, c))
            append_u_escape(out, c);
        from = i + 1;
    }
    flush_run(out, p, from, len);
}

// Text that is not UTF-8, read as ISO-8859-1. Vertical tab is written as
// \u000b: "\v" is no JSON escape and a JSON reader would refuse the text.
void json_escape_latin1(str& out, const unsigned char* p, int len)
{
    int from = 0;
    for (int i = 0; i < len; i++) {
        unsigned char c = p[i];
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\')
            continue;
        flush_run(out, p, from, i);
        if (!append_short_escape(out, c))
            append_u_escape(out, c);
        from = i + 1;
    }
    flush_run(out, p, from, len);
}

} // namespace

str json_escape_string(const str& text)
{
    str out;
    if (text.is_empty())
        return out;
    // The escape falls back to the byte form at the first ill-formed
    // sequence and starts over, so deciding the form up front is the same.
    if (str_is_valid_utf8(text))
        json_escape_utf8(out, text.bytes(), text.length());
    else
        json_escape_latin1(out, text.bytes(), text.length());
    return out;
}
