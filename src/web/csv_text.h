#pragma once
// Writing fields of the ";"- (or ","- or tab-) separated lists that the web
// pages download and upload again.
#include "core/str.h"

// The field as it must be written: unchanged, or, when it holds the
// separator, a double quote, a carriage return or a line feed, inside double
// quotes with each double quote doubled, so that a reader gets it back whole.
str csv_quote_field(const str& field, char separator);
