#pragma once
// Where a domain's web interface is reached: the scheme, host and port
// that links to it use.
//
// Placeholder until messaging exists (SEAMS.md): no web host is known,
// every part is empty.
#include "core/str.h"

struct web_host {
    str scheme;  // "https", "http" or empty
    str host;
    str port;    // empty: the scheme's own
};

web_host get_web_host(int domain);

// The base URL of the domain's web interface, for links in mails and
// messages: the setting `c2d_root` when set, else the domain's web
// address. Placeholder: `c2d_root`, else empty (no web address is known).
str get_web_base_url(int domain);

// The scheme ("https" or "http") of web links to the host, by the setting
// `http_tls_web`, and the port of a matching listener ("" for the
// scheme's default). Placeholder: "https" when the setting is "true", else
// "http"; the port is always "".
void use_https_scheme(const str& host, str& scheme, str& port);
