#pragma once
// Which provisioning file a requested path names: the path and the
// User-Agent against the file definitions of the host's domain, then of the
// system. Control main thread, ctrl_run_mutex held.
#include "core/str.h"

// host: the request's host name; path: without leading slashes and query.
// On a match file_name is the part of the path that matched.
bool pnp_request(const str& host, const str& path, const str& user_agent, str& file_name);
// The same against one level (0: system) only.
bool pnp_match_file(int domain, const str& path, const str& user_agent, str& file_name);
// The end of the path that holds as many "/" as the pattern.
str pnp_path_tail(const str& path, const str& pattern);
// Whole-name match: "#" a hexadecimal digit, "?" any byte (captured), a
// letter either case, anything else itself.
bool pnp_pattern_match(const str& name, const str& pattern, str& captured);
bool is_hex_digit(unsigned char c);
// Counts one matched request for the top-requests report.
void pnp_count_request(const str& pattern);
// The name of the plug-and-play description or of a file it includes.
bool is_pnp_description_file(const str& name);
