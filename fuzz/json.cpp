// libFuzzer target: the JSON reader and writer on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/json.h"
#include "core/str.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    str text(data, int(size));
    json_value value(text);
    str written = json_value_to_string(value);
    // What the writer produces reads back, and a second pass is stable once
    // every string is well-formed UTF-8.
    json_value again(written);
    if (again.kind != value.kind)
        std::abort();
    str second = json_value_to_string(again);
    json_value third(second);
    if (json_value_to_string(third) != second)
        std::abort();
    return 0;
}
