// Values that requests hand to the account operations: wake-up times,
// dialled numbers under country rules, account names and passwords. The
// first byte picks a country; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/number/number_formats.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

const char* const countries[] = {"1", "41", "61", "81", "34", "39", "49", "33", "", "x"};
const char* const areas[] = {"", "-", "030", "212", "3"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const str text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const str cc(countries[data[0] % 10]);
    const str ac(areas[(data[0] / 10) % 5]);

    const str global = national_to_global(cc, ac, text);
    if (global != text && global.at(0) != '+')
        std::abort();

    const str wakeup = normalize_wakeup_time(text);
    if (!wakeup.is_empty()) {
        const int colon = wakeup.find_char(':');
        const int h = wakeup.left(colon).to_int();
        const int m = wakeup.substr_from(colon + 1).to_int();
        if (colon < 1 || h < 0 || h > 23 || m < 0 || m > 59 || wakeup.length() - colon != 3)
            std::abort();
    }

    (void)is_valid_account_name(text);
    (void)has_unsafe_name_byte(text);
    if (password_class_score(text, str("0123456789")) < 0)
        std::abort();
    return 0;
}
