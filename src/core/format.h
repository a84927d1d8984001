#pragma once
// The one text builder of the system: a printf-like template filled from
// typed argument slots.
//
// Arguments are not C varargs. Each one is first stored, with its type, in an
// argument slot of the calling thread by a maker (format_arg_int,
// format_arg_str, ...), which returns the slot index; format receives only the
// indexes, in the order of the template's value directives:
//
//   str line = format("Port %d: Receive DIS %x", format_arg_int(port),
//                     format_arg_str(frame));
//
// Each thread owns 256 slots, taken and released last-in, first-out. A call
// releases as many slots as it was given indexes, from the top of the stack,
// after the whole template has printed; so the arguments of one call are made
// in the same expression as the call, each index goes to exactly one call,
// and an argument expression may itself call format (its slots sit above the
// outer call's and are gone before the outer call runs). A slot is made and
// consumed in the same thread; no lock is taken here.
//
// Directives: "%d" "%u" "%s" "%x" "%X" "%m" (XML-escaped) "%j" (JSON) "%r"
// (percent-encoded) take an argument; "%%" prints "%"; an optional "0" flag
// and a decimal width pad "%d", "%x" and "%X" on the left (the pad goes in
// front of a minus sign too). Any other letter is dropped with its "%" and
// takes no argument. What a directive prints depends on the slot's type; a
// combination that has no meaning prints nothing. format never fails.
#include "core/str.h"

#include <cstdint>
#include <vector>

class ip_address;

enum format_slot_type : int32_t {
    format_type_int = 0,
    format_type_uint = 1,
    format_type_char = 2,
    format_type_str = 3,
    format_type_cstr = 4,
    format_type_bool = 5,
    format_type_int64 = 6,
    format_type_uint64 = 7,
    format_type_ip = 8,
    format_type_json_list = 9,
};

// Argument makers: each takes the next free slot of the calling thread and
// returns its index (0 to 255). Text, address and JSON-list slots hold a copy
// that shares the argument's bytes; a C string slot holds only the pointer,
// so the characters must outlive the format call.
int format_arg_int(int value);
int format_arg_size(uint64_t count); // low 32 bits, as an int
int format_arg_uint(unsigned value);
int format_arg_char(char value);
int format_arg_uchar(unsigned char value);
int format_arg_str(const str& value);
int format_arg_cstr(const char* value);
int format_arg_bool(bool value);
int format_arg_int64(int64_t value);
int format_arg_uint64(uint64_t value);
int format_arg_ip(const ip_address& value);
// The JSON texts joined with "," (no brackets); "%j" prints "[", them, "]".
int format_arg_json_list(const std::vector<str>& json_texts);

// The core entry: fills out from the NUL-terminated template (null gives the
// empty text) and the count indexes, then releases count slots. A value
// directive beyond the given indexes prints nothing.
void format_core(str& out, const char* templ, int count, const int* indexes);

template <typename... Indexes>
inline str format(const char* templ, Indexes... indexes)
{
    static_assert(sizeof...(Indexes) <= 256, "more arguments than slots");
    const int list[sizeof...(Indexes) + 1] = {static_cast<int>(indexes)..., 0};
    str out;
    format_core(out, templ, static_cast<int>(sizeof...(Indexes)), list);
    return out;
}

// As format, with the template as a str (NUL bytes in it are text, a final
// lone "%" prints) and the indexes as a vector; directives beyond the vector
// print nothing. Releases one slot per listed index.
str format_vector(const str& templ, const std::vector<int>& indexes);

// The bytes of text escaped for the inside of a JSON string (no quotes), as
// "%j" prints a text: well-formed UTF-8 is kept; text that is not UTF-8 is read
// as ISO-8859-1 and every byte outside printable ASCII written as \u00XX.
str json_escape_string(const str& text);

// The number of slots the calling thread holds; for tests and assertions.
int format_slots_in_use();
