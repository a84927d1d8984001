#pragma once
// A str's bytes as a std::string, for the tests' comparisons and failure
// messages.
#include <string>

#include "core/str.h"

inline std::string to_std(const str& s)
{
    return std::string(s.data(), static_cast<size_t>(s.length()));
}
