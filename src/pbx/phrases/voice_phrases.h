#pragma once
// The voice phrase builder: values turned into prompt lists (items joined by
// single blanks) that the prompting code of the call applications pastes
// into its own lists. "$a/..." items are read from the call's language
// folder, "audio_<language>/..." from a named one; "space5" and "space10"
// are pauses of half a second and one second.
//
// Every function is pure apart from the tables it reads for the call's
// language and the domain's number format; an empty result means there is
// nothing to say. Control half, ctrl_run_mutex held (say_phone_number reads
// tables); the rest touch only constants.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

// '0' to '9', '#', '*', '+', '-' and '.'.
bool is_dial_char(unsigned char byte);
// Not empty and every byte a dial character.
bool is_dial_string(const str& text);

// Each dial character of the text, in the folder of the language ("$a"
// when empty); other bytes are skipped.
str say_digits_lang(const str& text, const str& language);
str say_digits(const str& text);
// "$a/bi_press_<d>.wav" for 0 to 9, empty for any other value.
str say_press_digit(int digit);
// The press-key prompt of the key ("#" said as pound, "*" as star):
// "$a/bi_press_<key>.wav" without a language, "audio_<language>/..." with.
str say_press_key(const str& key, const str& language);
// The number from -999999 to 999999; outside that range nothing. The
// language changes only the order of units and tens ("de").
str say_number(int64_t number, const str& language);
// A decimal text: a minus when it begins with "-", the integer part, the
// dot, the fraction's leading zeros one by one and the rest of it as a
// number (3.05: three, dot, zero, five). A part too long to be a number
// says nothing at all.
str say_decimal(const str& text, const str& language);
// A time of day "hours:minutes[:...]"; 12-hour clock for "en", "au", "uk".
str say_time(const str& time, const str& language);
// say_time of the fourth blank-separated field of a format_local_time text.
str say_local_time(const str& local_time, const str& language);
// The moment date relative to now (both local in the zone): today,
// yesterday, a day of this year or a day of another year, with its time.
str say_date(time_ms date, time_ms now, const str& language, const str& zone);
// A telephone number in the domain's display grouping, in the call's
// language: groups cut at '-', spoken in chunks of 3 or 4 digits, pauses of
// "space5" between chunks and groups.
str say_phone_number(int call, int domain, const str& number);
