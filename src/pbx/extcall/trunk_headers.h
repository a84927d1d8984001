#pragma once
// The identity headers and request URI of a call that leaves through a
// trunk, built from the trunk's header templates (or its header script)
// over variables filled freshly for each call. Control half,
// ctrl_run_mutex held; nothing is kept between calls.
//
// No variable value carries CR, LF or NUL: a value that does is refused
// (set empty, with a log line) when the variables are filled, so that no
// text from outside can add a header line.
#include <map>

#include "core/str.h"

class name_addr;
class sip_uri;

// An empty value: the header is not sent.
struct trunk_headers {
    str from, to, pai, ppi, rpid, privacy, charging, uri, outbound, other, diversion, geolocation;
};

// request_uri: the destination the dial plan chose; hide: the caller's
// identity is withheld. account 0: the call has no calling account.
// A name-addr header or request URI whose template expands to nothing is
// left empty (not sent as "<sip:>").
void build_trunk_headers(int trunk, int domain, int account, int call, const str& request_uri, bool hide,
                         trunk_headers& out);

using header_variables = std::map<str, str>;
// "{name}" inserts a variable; "{if v x}", "{fi v x}", "{ifn v x}",
// "{fin v x}" suppress text; values are escaped inside double quotes.
str expand_header_template(const header_variables& variables, const str& text);
// One name-addr header from the trunk's template column (the default
// template when the column is empty), printed; empty when both are empty or
// the expansion is empty.
str build_trunk_header(int trunk, const header_variables& variables, const str& default_template,
                       const str& column);
// The variables prefix "-display", "-scheme", "-user-raw", "-user", "-host",
// "-hostport", "-uri-raw", "-port", "-uri", "-noclip" and prefix itself for
// the address; with number set also prefix "-number" (the global number in
// the trunk's format), which then becomes the user of prefix "-uri".
void set_address_variables(const str& prefix, const name_addr& address, header_variables& variables, int call,
                           int trunk, const str& number, bool with_number);
// The host a trunk's calls are addressed to: its registrar as written, or,
// without one, its outbound proxy's host and port (a proxy written as a
// URI, "sip:host:port;transport=udp", gives "host:port"); empty for none.
str trunk_host(int trunk);
// The number in the named format of the trunk's country; empty stays empty.
str format_number_for_trunk(int trunk, const str& format, const str& number);
// The account's "locations" row, else the domain's default; 0 for none.
int get_account_location(int domain, int account);
// A plain number becomes sip:number@domain; user@host is taken as a URI.
sip_uri number_to_sip_uri(const str& text, int domain);
