#pragma once
// Small shared text utilities over str: splitting and joining fields,
// random identifiers, address lists, wrapping and folding text, and a few
// number and URI helpers. Nothing here keeps state or takes a lock of its
// own; random values come from the process-wide secure source
// (core/random.h).
#include "core/str.h"

#include <cstdint>
#include <list>
#include <set>
#include <vector>

using str_vector = std::vector<str>;
using str_list = std::list<str>;
using str_set = std::set<str>;

// n separators give n + 1 fields, empty ones kept; "" gives one empty field.
str_vector str_split(const str& text, char separator);
// The words (maximal runs of bytes not in separators) in their order; none
// is empty, so "" and a text of separators alone give none.
str_vector str_words(const str& text, const str& separators);
// Occurrences found left to right without overlap; an empty separator
// gives one field per byte.
str_vector str_split_str(const str& text, const str& separator);
// Runs of separators count as one; empty fields are dropped.
str_list str_split_list(const str& text, char separator);
str_set str_split_set(const str& text, char separator);

str str_join(const str_vector& fields, char separator);
str str_join_with(const str_vector& fields, const str& separator);
// The separator goes in only once the text built so far is not empty.
str str_join_list(const str_list& fields, char separator);
str str_join_list_space(const str_list& fields);
str str_join_set(const str_set& fields, char separator);
str str_join_set_space(const str_set& fields);
bool str_list_contains(const str& text, const str& word, char separator);

// Random values, all from the secure source.
int random_int();                               // 0 .. 2^31 - 1
uint32_t random_range(uint32_t low, uint32_t high); // [low, high); low when high <= low
str random_id(int n);                           // n of "0-9a-z"
str random_bytes(int n);

// 1 when the raw address (4 or 16 bytes) matches an entry of the
// blank-separated list: an address, an address "/" prefix length, or
// "localhost". An entry whose prefix length is no number matches nothing
// (logged), so a typo never opens a list to every address.
int address_in_list(const str& address, const str& list);

// Lines of at most width columns, each ending in "\r\n"; bullet items
// ("- ", "o ") get a hanging indent. An unbreakable word stands alone.
str wrap_text(const str& text, int width);
// Folds into lines of at most width bytes whose continuations begin with a
// blank (calendar bodies); width must be above 2.
str fold_text(const str& text, int width);

// 0 for an IPv4 or IPv6 literal (bracketed or not), 1 for anything else.
int is_host_name(const str& text);
// The trailing decimal number increased by one ("99" gives "100"); a text
// ending in a non-digit, or whose carry runs into one, is unchanged.
str str_increment_number(const str& text);
// A decimal count of milliseconds as rounded whole seconds.
int str_ms_to_seconds(const str& ms);
// The part after the scheme ("sip:alice@host" gives "alice@host").
str strip_uri_scheme(const str& text);
// An RFC 4122 version-4 UUID text from the first 16 bytes of bytes, which
// loses them.
str uuid_from_bytes(str& bytes);
// UTF-8 sequences as "&#code;" references.
str utf8_to_html_entities(const str& text);
// Where the second word of the length bytes at b begins, words parted by
// blanks and tabs: past any leading blanks, the first word and the blanks
// after it; length when there is no second word.
int second_word_start(const unsigned char* b, int length);
