// The row file reader on arbitrary bytes: both forms (TLVB and XML), with
// encrypted records, as parse_row_file and table loading read them.
#include <cstddef>
#include <cstdint>

#include "core/str.h"
#include "db/table.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    str content(data, int(size));
    std::map<str, str> cells = parse_row_file(content);
    for (const auto& [name, value] : cells)
        (void)(name.length() + value.length());
    return 0;
}
