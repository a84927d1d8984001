#pragma once
// http_headers: the ordered header fields of one outbound HTTP request or of
// the response it received.
//
// Names keep the case they were given or arrived with; nothing is merged,
// sorted or normalised, and duplicates (two Set-Cookie lines) stand side by
// side. A plain value: copying copies every entry (the strings share bytes).
// A value marked hidden (credentials, keys) is never shown by the log forms
// of the request and of the response; to_text prints it in clear and serves
// nothing that is logged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/str.h"

struct http_header {
    str name;
    str value;
    int32_t hidden = 0;   // 1: a secret; logs show asterisks instead
};

class http_headers {
public:
    http_headers() = default;
    // Parses a header block: lines split at LF, CR trimmed, continuation
    // lines (leading blank or tab) joined to the previous value with one
    // blank, lines without ":" (a status line) skipped.
    explicit http_headers(const str& block);
    // One entry, not hidden.
    http_headers(const str& name, const str& value);

    void add(const str& name, const str& value, int hidden);
    void add(const str& name, const str& value) { add(name, value, 0); }

    // The value of the first entry whose name equals the given one, letters
    // compared without case (UTF-8 aware); "" when there is none.
    str get(const str& name) const;

    // "name: value\n" per entry in order, hidden values in clear; "" for an
    // empty list.
    str to_text() const;
    // The same for a log line: the value of a hidden entry, and of the
    // entries that carry credentials or session cookies by their name
    // (Authorization, Proxy-Authorization, Cookie, Set-Cookie), is replaced
    // by sixteen asterisks.
    str to_log_text() const;

    int size() const { return static_cast<int>(entries.size()); }
    bool is_empty() const { return entries.empty(); }
    const http_header& operator[](int i) const { return entries[static_cast<size_t>(i)]; }
    http_header& operator[](int i) { return entries[static_cast<size_t>(i)]; }

    std::vector<http_header> entries;
};

// The mask that stands for a secret value in every log form.
extern const str http_hidden_mask;

// Whether a header of that name carries credentials or a session cookie, so
// that its value never reaches a log whatever the caller marked.
bool http_header_is_secret(const str& name);

// The "Authorization" value of Basic credentials: "Basic " and the base64 of
// "user:password" on one line, however long (a break would split the header).
str http_basic_authorization(const str& user, const str& password);

// How a reader of Basic credentials takes an "Authorization" value apart.
// The routes that read them have grown three habits, kept as they are:
// which scheme word counts as Basic, which blanks part the scheme from the
// token, and where the user ends.
enum class basic_scheme {
    any,        // the first word is not examined
    exact,      // "Basic", case and all
    any_case,   // "basic" in any case
};
enum class basic_user_end {
    first_colon,   // the user up to the first ":", the password all after it (RFC 7617)
    // The user after any leading ":", up to a ":", CR or LF; the password
    // after the run of ":" that follows (it may hold ":" itself).
    colon_run,
};
struct basic_reading {
    basic_scheme scheme = basic_scheme::any;
    basic_user_end user_end = basic_user_end::first_colon;
    bool any_blank_separates = false;   // tabs, CR and LF part the scheme from the token as blanks do
};

struct http_basic_credentials {
    bool basic = false;       // the scheme counts and a token follows it
    bool has_colon = false;   // the decoded text holds a ":" (first_colon only)
    str decoded;              // the token's base64 decoding
    str user;
    str password;
};

// The Basic credentials of an "Authorization" value read the given way.
// Nothing fails: a value that is not Basic, or has no token, gives basic =
// false and empty texts; undecodable base64 gives what base64_decode keeps.
// Without a ":", the user is the whole decoded text and the password empty.
http_basic_credentials http_read_basic(const str& authorization, const basic_reading& how);

// A response or request header block (as received) with the values of the
// secret headers replaced by the mask; lines keep their order and endings.
str http_mask_header_block(const str& block);
