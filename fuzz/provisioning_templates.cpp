// Provisioning templates and plug-and-play descriptions, which
// administrators and tenants upload, through the description loader, the
// request matcher and the template expander. The first byte picks the
// piece: a description text, or a template expanded with no account.
// Nothing may crash, recurse without bound or leave a secret range outside
// the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "db/schema.h"
#include "pbx/provisioning/pnp_definitions.h"
#include "services/provisioning/pnp_matching.h"
#include "services/provisioning/template_expander.h"
#include "system/registry.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        init_tables();
        registry_assign_defaults();
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 65536)
        return 0;
    const str text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    ctrl_run_mutex.lock("fuzz_provisioning_templates", 1);
    if (data[0] & 1) {
        reload_pnp_definitions(0, text);
        str file;
        (void)pnp_match_file(0, text.left(64), text, file);
    } else {
        std::map<str, str> props;
        props[str("mac")] = str("000413AABBCC");
        secret_map secrets;
        const str out = pnp_expand_template(0, text, str("f.cfg"), str(data[0] & 2 ? "xml" : ""), {}, props, 0,
                                            secrets);
        for (const auto& [position, length] : secrets)
            if (position < 0 || length < 0 || position + length > out.length())
                std::abort();
        str masked = pnp_drop_repeated_parameters(0, out, secrets);
        for (const auto& [position, length] : secrets)
            if (position < 0 || position + length > masked.length())
                std::abort();
    }
    ctrl_run_mutex.unlock("fuzz_provisioning_templates", 2);
    return 0;
}
