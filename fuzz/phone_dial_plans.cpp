// Dial-plan description files, which administrators upload, through the
// loader and the per-vendor pick. Every plan read must hold a lower-case
// name, and picking a plan must not fail for any vendor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pbx/number/phone_dial_plans.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    clear_dialplans();
    load_dialplans(str(reinterpret_cast<const char*>(data), int(size)));
    for (const auto& [name, plan] : dialplan_definitions) {
        if (name.is_empty() || name != name.to_lower())
            std::abort();
        for (const dialplan_vendor_entry& e : plan.vendors)
            (void)get_dialplan(0, name, e.vendor);
    }
    (void)get_dialplan(0, str("x"), str("y"));
    std::vector<str> out;
    write_phone_dial_plans_json(out, str("en"));
    if (out.size() != dialplan_definitions.size())
        std::abort();
    return 0;
}
