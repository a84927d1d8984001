#pragma once
// Play-list words that speak digits, numbers and "press N" prompts, shared by
// the call applications that read something out to a caller. Each returns
// words joined by one blank and no leading blank; "$a/" is the call's
// language folder, resolved when the list is posted.
//
// say_digits, say_number, say_time and say_decimal are placeholders until
// the announcement subsystem exists (SEAMS.md); say_press_digit and say_press_key are final.
// Control half, ctrl_run_mutex held.
#include "core/str.h"

// The text character by character: digits, letters, "*" (star), "#"
// (pound); other characters are not spoken.
str say_digits(const str& text);
// The number, in the language's folder ("audio_<language>/"), or in the
// call's language folder when language is empty.
str say_number(int number, const str& language);
// A time of day ("%d:%d", hours and minutes) in the language's folder, or
// in the call's language folder when language is empty.
str say_time(const str& time, const str& language);
// A money amount ("12.50") in the language's folder, or the call's when
// language is empty.
str say_decimal(const str& amount_text, const str& language);
// The text character by character in the language's folder (the call's
// when language is empty). Placeholder (SEAMS.md): the call's folder,
// as say_digits speaks it.
str say_digits_lang(const str& text, const str& language);
// When a message was received (time and now as "seconds.milliseconds"),
// in the language and time zone. Placeholder (SEAMS.md): the hours and
// minutes of the time as say_time speaks them, in the zone of the machine.
str say_date(const str& time, const str& now, const str& language, const str& timezone);
// "$a/bi_press_<d>.wav" for 0 to 9, empty for any other value.
str say_press_digit(int digit);
// The press-key prompt of the key ("#" said as pound, "*" as star):
// "$a/bi_press_<key>.wav" without a language, "audio_<language>/..." with.
str say_press_key(const str& key, const str& language);
