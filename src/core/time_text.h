#pragma once
// Text forms of times, as table cells, JSON and settings store them, and the
// two log lines that report the clock.
#include "core/clock.h"
#include "core/str.h"

// The 8 bytes of the value in memory order (least significant first) as 16
// lower-case hexadecimal digits.
str time_to_hex(time_ns value);
str time_to_hex(time_ms value);
// The value whose 8 bytes, least significant first, the hexadecimal text
// gives; 0 unless the text decodes to exactly 8 bytes.
time_ns time_from_hex(const str& text);

// "seconds.mmm" of a span or a time in milliseconds.
str format_seconds_ms(time_ms value);
// "seconds.milliseconds" back: the part after the point is a whole number of
// milliseconds ("1.5" is 1005 ms); a text without a point is whole seconds.
time_ms parse_seconds_ms(const str& text);

// "Scheduler precision is %d us" (GENERAL, level 8), once after the settings
// are loaded.
void log_scheduler_precision();
// "tick: " and the value's 16 hexadecimal digits (GENERAL, level 5).
void log_tick(time_ns value);
