#pragma once
// Small pure routines for the quoted strings and name=value lists of SIP and
// HTTP headers (Digest fields separated by ",", parameters by ";").
#include "core/str.h"

// The text in double quotes as RFC 3261 quoted-string allows it: a backslash
// before '"', '\' and the control bytes that quoted-pair permits; CR and LF
// cannot stand in a quoted string and are removed; a tab and UTF-8 pass
// unchanged. The empty text gives "".
str quote_string(const str& text);

// The content of a quoted text that begins with a double quote: the pairs
// that quote_string writes (\" \\ and a backslash before a control byte) lose
// their backslash, any other backslash stays; the first unescaped quote ends
// the content and what follows is dropped; without a closing quote the whole
// remainder is the content.
str unquote_string(const str& text);

// True when every byte is one of token_chars; true for the empty text.
bool is_token(const str& text);
bool is_token_bytes(const unsigned char* p, int n);

// States of the quote tracking shared by the list readers.
enum class quote_state { outside, inside, escaped_outside, escaped_inside };
quote_state quote_state_step(quote_state state, unsigned char byte);

// The value of the item "name=value" of a list (the key runs to the last "="
// outside quotes, compared without regard to ASCII case), trimmed and, when
// quoted, unquoted; empty when absent.
str get_list_param(const str& list, const str& name, char separator);

// Several items of one list in a single walk: values[i] becomes what
// get_list_param(list, *names[i], separator) answers, for count names. For
// a header read many times per request (a Digest answer) this spares a walk
// and a key per item for each name.
void get_list_params(const str& list, const str* const names[], str values[], int count, char separator);

// The index-th item (from 0) of a separated list, separators inside quotes not
// counting, trimmed of blanks, tabs, CR and LF; empty past the last item.
str get_list_item(const str& list, int index, char separator);

// ASCII-only lower-case copy (host names, schemes).
str ascii_lower(const str& text);
