// Zone files as the web file store may hold them (a modified copy is
// outside input), then conversions in every zone they define.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/locale/timezones.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    reset_timezones();
    read_timezones(str(reinterpret_cast<const char*>(data), int(size)));
    for (const str& name : list_timezone_names()) {
        for (int64_t t : {int64_t(0), int64_t(-1), int64_t(1719835200), int64_t(4102444799), INT64_MAX, INT64_MIN}) {
            const local_time l = get_localtime3(t, name);
            if (l.month < 1 || l.month > 12 || l.day < 1 || l.day > 31 || l.hours < 0 || l.hours > 23)
                std::abort();
        }
        get_time(name, 2024, 3, 31, 2, 30, 0);
        get_time(name, 2099, 12, 31, 23, 59, 59);
    }
    return 0;
}
