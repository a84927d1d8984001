// The line reader of the trunk text import (a web form's text field): keys
// and values split from arbitrary lines, and the value escaping, which must
// give back every value it escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/trunk/trunk_text.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const str text(reinterpret_cast<const char*>(data), int(size));

    str key, value;
    if (split_trunk_line(text, key, value)) {
        if (key.is_empty() || key.at(0) == '#')
            std::abort();
        if (key.length() > text.length() || value.length() > text.length())
            std::abort();
    }

    const str escaped = escape_trunk_value(text);
    if (escaped.contains_char('\r') || escaped.contains_char('\n'))
        std::abort();
    if (unescape_trunk_value(escaped) != text)
        std::abort();
    if (unescape_trunk_value(text).length() > text.length())
        std::abort();
    return 0;
}
