#pragma once
// Where a domain's web interface is reached: the scheme, host and port
// that links to it use (mails, provisioning files, REST answers, script
// hooks), and the click-to-dial link built on it.
//
// Control half, ctrl_run_mutex held: the listener list that decides the
// port is changed by the main loop under the same lock.
#include "core/str.h"

struct web_host {
    str scheme;  // "https" or "http"; empty when no host was found
    str host;    // empty when no host was found
    str port;    // decimal; empty for the scheme's own (443, 80)

    bool found() const { return !host.is_empty(); }
};

// By the setting provision_domain_name: "true" takes the domain's name when
// the domain exists, else sys_adr when http_tls_web is "true" and sys_adr
// has a dot; "automatic" takes the domain's name when it has a dot, else
// sys_adr when that has a dot; any other value finds nothing. When a host
// is found, scheme and port come from use_https_scheme; otherwise every
// part is empty.
web_host get_web_host(int domain);

// The scheme of links to the host: http_tls_web "true" gives "https",
// "false" "http", anything else "https" only when a "domain" certificate
// exists for the host (or a wildcard of its parent). The port is that of
// the first web listener of that kind, or empty as soon as one listens on
// the scheme's default port; empty too when none matches. port must be
// empty on entry.
void use_https_scheme(const str& host, str& scheme, str& port);

// The base of links to the domain's web interface, without a trailing
// "/": the setting c2d_root as it is when set ("-" asks for relative
// links); else scheme, host and port of get_web_host; without a web host,
// "http://" and the system's own address towards the internet with the
// HTTP port (left out when 80).
str get_web_base_url(int domain);

// The link that starts a call from the account's phones to the
// destination: "<base>/remote_call.htm?user=<alias@domain>&dest=<dest>",
// both values percent-encoded; relative ("remote_call.htm?...") when the
// base is "-".
str click_to_dial_link(int account, const str& destination);

// Whether the text holds a ".".
bool has_dot(const str& text);
