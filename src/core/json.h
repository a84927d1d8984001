#pragma once
// json_value: the in-memory form of a JSON document.
//
// Contract
// - Reading never fails: the parser accepts single-quoted strings, missing
//   closing brackets and trailing commas, logs what it cannot read
//   ("JSON: Expect comma but got %s", "... name ...", "... colon ...") on
//   GENERAL level 5, and keeps everything read before the fault. Nesting is
//   bounded (json_max_depth): a deeper document keeps what was read above
//   the bound and logs "JSON: Nesting deeper than %d levels".
// - Outside input that must be read whole or not at all (request bodies)
//   goes through json_parse_whole or json_request_body, which also bound
//   the number of values.
// - Numbers are doubles; exponents and fractions are read and written back
//   faithfully (integral values as plain integers). The integer getters
//   truncate toward zero and clamp to their type's range.
// - Object members are ordered by byte-wise key order (one entry per key,
//   the last occurrence wins), and written in that order, compactly.
// - A value owns its items and members; copying is deep. A value is used by
//   one thread at a time; it has no lock of its own.
#include <cstdint>
#include <map>
#include <vector>

#include "core/str.h"

enum json_kind : int32_t {
    json_null = 0,
    json_number = 1,
    json_string = 2,
    json_bool = 3,
    json_array = 4,
    json_object = 5,
};

// Deeper arrays and objects are not read (the stack stays bounded).
constexpr int json_max_depth = 512;

class json_value {
public:
    json_value() = default;
    // The value parsed from a JSON text; tokens after the first value are
    // ignored; text that is no JSON gives null.
    explicit json_value(const str& text);
    json_value(const json_value&) = default;
    json_value(json_value&&) noexcept = default;
    json_value& operator=(const json_value&) = default;
    json_value& operator=(json_value&&) noexcept = default;
    ~json_value() = default;

    std::vector<json_value>& array() { return items; }
    const std::vector<json_value>& array() const { return items; }
    std::map<str, json_value>& object() { return members; }
    const std::map<str, json_value>& object() const { return members; }

    // Only the field of the kind carries meaning; changing the kind does not
    // clear the others.
    int32_t kind = json_null;
    double number = 0;
    str text;
    bool flag = false;
    std::vector<json_value> items;
    std::map<str, json_value> members;
};

// Bounds of a document read from outside: the nesting depth (never above
// json_max_depth) and the number of values (every string, number, bool,
// null, array and object counts one).
struct json_limits {
    int max_depth;
    int64_t max_values;
};
// The bounds of request bodies: 64 levels, 100,000 values.
extern const json_limits json_request_limits;

// Reads the text as one whole document within the limits, by the grammar
// of the lenient reading (single quotes, trailing commas and missing values
// stay what they are there). Answers null when it is whole, and out holds
// it; otherwise out is null and the answer says what was wrong (for a log
// line): a message of the lenient reading, an array or object or string
// the text ended in, a bound reached, no value, or text after the value.
const char* json_parse_whole(const str& text, json_value& out, const json_limits& limits);

// A request body as the REST API and the web actions read it: an empty or
// blank body is null; a body that is no whole document within
// json_request_limits counts as the empty object, never as the members read
// before its fault, and logs one line (GENERAL, level 4) saying why.
json_value json_request_body(const str& body);

// Compact JSON text of the value.
str json_value_to_string(const json_value& value);

// The decoded bytes of a string literal given with its quotes ("" when the
// quotes are missing or differ). Escapes: \b \f \n \O (NUL) \r \t \v \' \"
// \\ \xHH, three octal digits, \uXXXX (a surrogate pair gives one code
// point); any other escaped byte stands for itself.
str json_unquote(const str& literal);

// On an object: the member of that name (created as null when missing)
// becomes the string text. Other kinds: nothing.
void json_set_string(json_value& value, const str& name, const str& text);

// The text made safe between single quotes of a script inside a page: line
// feed, quote and backslash escaped, carriage return dropped, and "<", ">",
// "&", U+2028 and U+2029 written as escapes so that neither the page's
// markup ("</script>", entities) nor a script line end can cut the string.
str escape_js_text(const str& text);
// JavaScript source that parses the JSON text at run time:
// JSON.parse('...'), the text escaped for a single-quoted literal that is
// also safe inside an HTML script element.
str json_script_literal(const str& json_text);
// A backslash before every single quote.
str escape_single_quotes(const str& text);

// Member getters: only an object is searched, by exact key; no conversion
// between kinds. Missing members give the default (empty, 0, false, or a
// shared empty value whose getters all give their defaults).
str json_get_string(const json_value& value, const str& name);
bool json_has_string(const json_value& value, const str& name);
const json_value& json_get_object(const json_value& value, const str& name);
bool json_has_object(const json_value& value, const str& name);
const json_value& json_get_array(const json_value& value, const str& name);
bool json_has_array(const json_value& value, const str& name);
int32_t json_get_int(const json_value& value, const str& name);
int64_t json_get_int64(const json_value& value, const str& name);
bool json_has_int(const json_value& value, const str& name);
bool json_get_bool(const json_value& value, const str& name);
bool json_has_bool(const json_value& value, const str& name);
