#pragma once
// How text from outside (a packet, a peer, a request, a setting) goes into
// a log line: cut at log_outside_text_limit bytes, control bytes other
// than tab written as \xNN, so that no input can end a line of the log
// file early, forge the next one or put raw control bytes into it.
// format_log_line (core/log.h) escapes the same bytes of every record's
// text again as it writes the file; this one also bounds the length.
#include "core/str.h"

constexpr int log_outside_text_limit = 200;
str log_outside_text(const str& text);
