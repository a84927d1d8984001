#pragma once
// The identity headers and request URI of a call that leaves through a
// trunk, built from the trunk's header templates (or its header script)
// over variables filled freshly for each call. Control half,
// ctrl_run_mutex held; nothing is kept between calls.
#include <map>

#include "core/str.h"

class sip_uri;

// An empty value: the header is not sent.
struct trunk_headers {
    str from, to, pai, ppi, rpid, privacy, charging, uri, outbound, other, diversion, geolocation;
};

// request_uri: the destination the dial plan chose; hide: the caller's
// identity is withheld. account 0: the call has no calling account.
void build_trunk_headers(int trunk, int domain, int account, int call, const str& request_uri, bool hide,
                         trunk_headers& out);

using header_variables = std::map<str, str>;
// "{name}" inserts a variable; "{if v x}", "{fi v x}", "{ifn v x}",
// "{fin v x}" suppress text; values are escaped inside double quotes.
str expand_header_template(const header_variables& variables, const str& text);
// The number in the named format of the trunk's country; empty stays empty.
str format_number_for_trunk(int trunk, const str& format, const str& number);
// The account's "locations" row, else the domain's default; 0 for none.
int get_account_location(int domain, int account);
// A plain number becomes sip:number@domain; user@host is taken as a URI.
sip_uri number_to_sip_uri(const str& text, int domain);
