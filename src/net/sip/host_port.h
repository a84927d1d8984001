#pragma once
// Splitting "host:port" texts, with an IPv6 address in square brackets.
#include "core/str.h"

// The host part: the text inside the first "[...]", or the text before the
// first ":" when no "[" came first, trimmed; the text unchanged (not trimmed)
// when neither ends it.
str get_host_part(const str& text);

// The text after the first ":" outside square brackets, trimmed; empty when
// there is none.
str get_port_part(const str& text);

// Both parts at once, exactly as get_host_part and get_port_part give them;
// a text without brackets (every IPv4 one) is split in one walk.
void split_host_port(const str& text, str& host, str& port);
