#pragma once
// script_value: what passes between the program and a script function, in
// both directions. The program builds arguments from it (texts, numbers,
// flags, byte buffers, objects, arrays and native functions the script may
// call later), and every value a script returns is read back into it.
//
// Contract
// - A value owns its members and items; copying is deep. Object members
//   keep the order in which they were added (a script's result keeps its
//   property order), and a second member of the same name is not merged.
// - Reading a script's value never fails: depth and size are bounded
//   (script_value_max_depth, script_value_max_nodes), so a cyclic or huge
//   result is cut, not followed. Functions and other values that have no
//   form here read as undefined.
// - A native argument names a C function of the script host and one number
//   bound to it (a connection id, a pending lookup), which the function
//   reads back when the script calls it.
// One thread at a time (the control half, ctrl_run_mutex held).
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"

struct duk_hthread;
typedef struct duk_hthread duk_context;
typedef int (*script_native_fn)(duk_context*);

enum script_kind : int32_t {
    script_undefined = 0,
    script_null = 1,
    script_boolean = 2,
    script_number = 3,
    script_text = 4,
    script_bytes = 5,   // a buffer (Uint8Array) of raw bytes
    script_array = 6,
    script_object = 7,
    script_native = 8,  // arguments only
};

constexpr int script_value_max_depth = 32;
constexpr int script_value_max_nodes = 100000;

class script_value {
public:
    script_value() = default;

    // Builders.
    static script_value text(const str& value);
    static script_value number(double value);
    static script_value boolean(bool value);
    static script_value bytes(const str& value);
    static script_value null_value();
    static script_value object();
    static script_value array();
    static script_value native(script_native_fn fn, int argument_count, double bound);

    // On an object: appends a member; returns *this for chaining.
    script_value& set(const str& name, const script_value& value);
    script_value& set(const str& name, const str& value) { return set(name, text(value)); }
    // On an array: appends an item.
    script_value& push(const script_value& value);

    // Readers. member() of a missing name (or of a value that is no object)
    // is a shared undefined value.
    bool is_object() const { return kind == script_object; }
    bool is_array() const { return kind == script_array; }
    bool is_text() const { return kind == script_text; }
    bool is_undefined() const { return kind == script_undefined; }
    const script_value& member(const str& name) const;
    bool has(const str& name) const;
    // The text of a string or buffer; a number in its shortest form, a
    // boolean as "true" or "false"; "" for anything else.
    str as_text() const;
    // The text of a string; the JSON text of an object, array, number or
    // boolean; the bytes of a buffer; "" for undefined and null.
    str text_or_json() const;
    // A number, or a string or boolean read as one; 0 otherwise.
    double as_number() const;
    // A boolean, or true for the string "true" and a number other than 0.
    bool as_bool() const;

    int32_t kind = script_undefined;
    bool flag = false;
    double value = 0;
    str data;                // text or bytes
    std::vector<std::pair<str, script_value>> members;  // object members; array items (names empty)
    script_native_fn fn = nullptr;
    int32_t argument_count = 0;
};

// The program's text of a string read from the script heap. The engine
// keeps a character beyond U+FFFF that a script made (a literal, an escape,
// JSON.parse, String.fromCharCode) as its two UTF-16 halves, each encoded
// on its own in three bytes, which is no UTF-8: in a string that is UTF-8
// text apart from such halves, each pair becomes its one four-byte form
// and a half without its partner U+FFFD. A string that is no UTF-8 text
// (bytes of a binary answer kept in a string) is returned as it is.
str script_heap_text(const char* bytes, size_t length);

// The compact JSON text of the value (buffers as strings of their bytes,
// natives and undefined as null).
str script_value_json(const script_value& value);

// Pushes the value onto the stack of ctx. May throw a script error (an
// allocation the heap refuses): call it inside a protected call.
void push_script_value(duk_context* ctx, const script_value& value);
// Reads the value at the stack index into out, bounded as described above.
// May throw a script error as push_script_value; what was read before stays
// in out.
void read_script_value(duk_context* ctx, int index, script_value& out);
