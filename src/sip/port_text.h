#pragma once
// Constant texts of the call port's messages (header names, reasons,
// fixed values) built once: port_text<"Trying">() is a str that every copy
// shares, where str("Trying") would take and give back a block each time.
//
// The values are shared read-only by every thread, like empty_str.
#include <cstddef>

#include "core/str.h"

template <size_t N>
struct port_text_literal {
    char bytes[N];
    constexpr port_text_literal(const char (&text)[N])
    {
        for (size_t i = 0; i < N; i++)
            bytes[i] = text[i];
    }
};

template <port_text_literal text>
const str& port_text()
{
    static const str value(text.bytes, int(sizeof text.bytes) - 1);
    return value;
}
