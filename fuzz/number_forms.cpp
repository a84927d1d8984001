// Numbers from callers, trunks and requests through the three number forms.
// The first byte picks the country and area codes; the rest is the number.
// Grouping must keep every character in order, and the conversions must
// give either the number itself or a form of the expected shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/number/number_formats.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

const char* const countries[] = {"1", "41", "61", "81", "34", "39", "45", "49", "33", "", "x", "358"};
const char* const areas[] = {"", "-", "030", "212", "3", "0"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const str number(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const str cc(countries[data[0] % 12]);
    const str ac(areas[(data[0] / 12) % 6]);

    const str global = national_to_global(cc, ac, number);
    if (global != number && global.at(0) != '+')
        std::abort();

    const str dialable = global_to_dialable(cc, ac, number);
    if (dialable != number && number.at(0) != '+')
        std::abort();

    str joined;
    for (const str& group : split_global_number(number))
        joined += group;
    const str expected = number.left(2) == "+1" ? number.left(12) : number;
    if (joined != expected)
        std::abort();

    const int length = country_code_length(number);
    if (length < 0 || length > 3)
        std::abort();
    return 0;
}
