#pragma once
// Reading and writing the ";"- (or ","- or tab-) separated lists that the
// web pages download and upload again. A field may stand in double quotes;
// inside them a doubled quote is one quote, and separators and line ends
// are text. The readers consume what they return from the front of the
// text they are given.
#include "core/str.h"

// A text saved as UTF-8 by a spreadsheet opens with the byte order mark
// (EF BB BF): the readers pass over it, so that it never becomes part of
// the first field.
//
// The separator of the text: the first tab, "," or ";" of its first line
// (for a text that opens with a quoted field, the byte after that field's
// closing quote); ";" when none decides.
char csv_detect_separator(const str& text);
// The next line (line feeds inside quotes stay in it), CR and LF trimmed
// from both ends, a byte order mark before it dropped; it and its line end
// leave the text. The separator is
// not used.
str csv_next_line(str& text, char separator);
// The next field without its quotes; it and the separator after it leave
// the line (bytes between a closing quote and the separator are dropped).
str csv_next_field(str& line, char separator);
// The field as it must be written: unchanged, or, when it holds the
// separator, a double quote, a carriage return or a line feed, inside double
// quotes with each double quote doubled, so that a reader gets it back whole.
str csv_quote_field(const str& field, char separator);
