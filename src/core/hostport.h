#pragma once
// The host and port parts of a "host:port" text; an IPv6 host is written in
// square brackets ("[2001:db8::1]:5061").
#include "core/str.h"

// The host part: the text inside the first "[" "]", or the text before the
// first ":", trimmed of blanks, tabs, CR and LF; a text with neither comes
// back whole.
str get_host_from_hostport(const str& text);

// The text after the first ":" outside square brackets, trimmed of blanks,
// tabs, CR and LF (anything after the port stays: "5060;transport=tcp");
// empty when there is none.
str get_port_from_hostport(const str& text);
