// Request date headers (If-Modified-Since) and stored page stamps. A date
// that parses must print back to a text that parses to the same moment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/locale/date_formats.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256)
        return 0;
    const str text(reinterpret_cast<const char*>(data), int(size));
    int64_t t = 0;
    if (parse_http_date(text, t)) {
        int64_t again = -1;
        if (!parse_http_date(format_gmt_month_date(t), again) || again != t)
            std::abort();
    }
    const int half = int(size / 2);
    is_not_modified_since(text.left(half), text.substr_from(half));
    get_previous_day(text);
    get_next_day(text);
    return 0;
}
