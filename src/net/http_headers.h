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

// A response or request header block (as received) with the values of the
// secret headers replaced by the mask; lines keep their order and endings.
str http_mask_header_block(const str& block);
