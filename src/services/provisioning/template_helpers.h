#pragma once
// The pieces the provisioning template expander is built from: finding and
// splitting tags, encoding values with the positions of secrets recorded,
// condition expressions, and variable names resolved to values. Nothing
// here keeps state; control side, ctrl_run_mutex held, except
// expand_simple_tags, which touches only its arguments.
#include <map>
#include <vector>

#include "core/str.h"

// Output offset -> length of each secret value written.
using secret_map = std::map<int, int>;

// The innermost brace pair around the first closing brace.
bool template_next_tag(const str& text, str& before, str& tag, str& after);
// Split at blanks outside double quotes; a backslash makes the next byte
// ordinary. Quotes and backslashes stay.
void split_tag_arguments(const str& tag, std::vector<str>& out);
str arg_at(const std::vector<str>& list, int index);
bool conditions_all_true(const std::vector<int>& stack);
// "xml": XML escaping, "json": JSON string escaping; other encodings
// unchanged, except that CR and LF are dropped (a value cannot start a
// line of its own in a line-based file).
str encode_value(const str& value, const str& encoding);
// encode_value of a multi-line (text-area) value: CR and LF kept.
str encode_value_lines(const str& value, const str& encoding);
// Encoded; when not empty, secrets[output length] = its length.
str encode_secret_value(const str& value, const str& encoding, const str& output, secret_map& secrets);
// Every {name} replaced by map[name trimmed, lower-cased]; unknown tags
// disappear.
str expand_simple_tags(const str& text, const std::map<str, str>& values);

bool pnp_eval_or(int domain, int account, std::map<str, str>& props, const str& expression);
bool pnp_eval_and(int domain, int account, std::map<str, str>& props, const str& expression);
bool pnp_eval_comparison(int domain, int account, std::map<str, str>& props, const str& expression);
std::vector<str> split_by_operators(const str& text, const std::vector<str>& operators);
bool is_dotted_number(const str& text);
bool dotted_greater(const str& a, const str& b);

// The "pnp_parms" row of the name: the account's, the domain's, the
// system's; 0 when none.
int pnp_parameter_row(int domain, int account, const str& name);
// The value of a variable name. secret (when given) is set when the value
// is one of the account's own encrypted columns.
str pnp_parameter_value(int domain, int account, std::map<str, str>& props, const str& name, bool* secret = nullptr);
// Whether the request property carries the requester's credentials:
// "authorization" and the query parameters that carry passwords, and the
// request's header block ("header") or resource ("resource") when they hold
// an Authorization line or such a query parameter.
bool pnp_is_credential_property(const str& name, const str& value);
str pick_allowed_value(const str& value, const str& spec);
// Lines name=value that set a name set by an earlier group of lines are
// dropped; the secret map follows (ranges inside a dropped line go).
str pnp_drop_repeated_parameters(int domain, const str& text, secret_map& secrets);
// Each recorded range replaced by as many "*".
str pnp_mask_secrets(const str& text, const secret_map& secrets);
