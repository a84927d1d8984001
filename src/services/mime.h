#pragma once
// MIME multipart helpers shared by mail and SIP.
#include <vector>

#include "core/str.h"

// "b-" followed by 26 random characters from 0-9 and a-z.
str mime_new_boundary();

// The part texts of a multipart body, split at "--" boundary: text before a
// delimiter (a preamble included) is a part when not empty; "--" after a
// delimiter ends the body and a CR LF after it is skipped; text after the
// last delimiter is no part.
std::vector<str> mime_split_parts(const str& body, const str& boundary);
