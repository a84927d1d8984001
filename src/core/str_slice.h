#pragma once
// Slicing into an existing value: value = source.substr(offset, length),
// the same bounds and result. A value that already views source's block
// (the previous element of a message read in a loop) moves its view
// instead of leaving the ring and joining it again; otherwise it leaves
// its ring and joins source's as an assignment does.
#include "core/str.h"

void assign_substr(str& value, const str& source, int offset, int length);
