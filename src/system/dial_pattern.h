#pragma once
// The one pattern language for numbers and names (agent lists, caller-ID
// rules, star codes, CSTA, web and REST filters, permission lists).
//
//   $        one dial character (0-9 # * + -)
//   %        zero or more dial characters
//   *        zero or more bytes of any kind
//   ?        exactly one byte
//   [class]  one byte of the class: single bytes and ranges a-b (a below b,
//            compared as signed bytes); a leading "-" is a member
//   \c       the byte c itself; a final "\" matches only the end of the text
//   other    the byte itself (case matters)
//
// The whole text must match the whole pattern. A range whose lower bound is
// not below its upper bound (or that has no upper bound), an unclosed or
// empty class make the match fail where they are reached.
#include "core/str.h"

bool match_dial_pattern(const str& text, const str& pattern);
