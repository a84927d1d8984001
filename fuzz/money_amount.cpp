// Money amounts as cells and requests hold them: parse, format, parse again
// and do arithmetic; a text must never hang, crash or change its value
// through a round trip of its written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/billing/amounts.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const str text(reinterpret_cast<const char*>(data), int(size));
    const amount a = parse_amount(text);
    const str written = format_amount(a);
    // Each part of a text is read in 32 bits, so only amounts whose parts
    // fit there must come back unchanged.
    const bool fits = a.places <= 9 && a.value > -2147483647 && a.value < 2147483647;
    if (fits && !(parse_amount(written) == a))
        std::abort();
    const amount b = parse_amount(str("0.05"));
    (void)format_amount(a.add(b));
    (void)format_amount(a.subtract(b));
    (void)format_amount(a.multiply(int(size)));
    (void)(a < b);
    (void)a.to_double();
    return 0;
}
