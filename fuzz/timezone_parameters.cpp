// Provisioning templates name the parameter and the zone file holds the
// rule: the first line of the input is the parameter text, the rest a zone
// document. No combination may crash or read past a text.
#include <cstddef>
#include <cstdint>
#include <map>

#include "pbx/locale/timezone_parameters.h"
#include "pbx/locale/timezones.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    str rest(reinterpret_cast<const char*>(data), int(size));
    const str parameter = rest.pop_line();
    reset_timezones();
    read_timezones(rest);
    for (const str& zone : list_timezone_names()) {
        get_parameter(zone, parameter, str());
        std::map<str, str> texts;
        std::map<str, int> numbers;
        get_parameters(zone, str(), texts, numbers);
    }
    return 0;
}
