#pragma once
// Small text transformations of the web server: HTML and script escapes,
// URL and form decoding, the request parameter map filled from a query
// string or form body, and the mobile-browser test. Stateless; the map
// operations touch only the map they are given.
#include <map>

#include "core/str.h"

// "&#%d;" with the byte's value.
str html_char_entity(unsigned char byte);
// Line breaks as "<br>\n" (CR LF, LF CR, CR CR and LF LF count once),
// leading blanks of a line as "&nbsp;", "<", ">" and "&" as entities.
str text_to_html(const str& text);
// Double quote, "<", ">", "&" and apostrophe as numeric references.
str html_escape_attribute(const str& text);
// A backslash and three octal digits.
str octal_escape(unsigned char byte);
// Double quote, "<", ">", "&", apostrophe and control bytes as octal
// escapes.
str js_escape_octal(const str& text);
// A backslash before every double quote and backslash.
str escape_quotes(const str& text);
// Stores one parameter: the name lower-cased, the value trimmed; a name
// ending in "[]" collects its values, blank-separated.
void set_form_value(std::map<str, str>& params, const str& name, const str& value);
// Stores every "name=value" parameter of the text ("&" or "?" between
// them); a pair without "=" is dropped.
void parse_query_string(const str& text, std::map<str, str>& params);
// Whether a blank-separated word of the User-Agent is "Mobile", "Android"
// or "iPhone".
bool is_mobile_user_agent(const str& user_agent);
