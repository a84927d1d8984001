#pragma once
// Constant texts built once: str_constant<"Trying">() is a str that every
// copy shares, where str("Trying") would take and give back a block each
// time. For texts on hot paths (header names, reasons, fixed values).
//
// The values are shared read-only by every thread, like empty_str.
#include <cstddef>

#include "core/str.h"

template <size_t N>
struct str_constant_literal {
    char bytes[N];
    constexpr str_constant_literal(const char (&text)[N])
    {
        for (size_t i = 0; i < N; i++)
            bytes[i] = text[i];
    }
};

template <str_constant_literal text>
const str& str_constant()
{
    static const str value(text.bytes, int(sizeof text.bytes) - 1);
    return value;
}
