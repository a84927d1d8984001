// Feature-event request bodies from phones (forwarding, do-not-disturb,
// agent state) against one extension; the request must finish and leave
// forwarding only at an empty value or a number taken from the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/presence/feature_events.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        init_tables();
        tbl_users.set(10, col::users::type, str("extensions"), save::later);
        tbl_users.set(10, col::users::id, str("1"), save::later);
        tbl_users.set(10, col::users::domain, str("2"), save::later);
        tbl_registrations.set(5, "fuser", str("10"), save::later);
        tbl_registrations.set(5, "adr", str("udp:192.0.2.5:5060"), save::later);
        return true;
    }();
    (void)ready;
    if (size > 4096)
        return 0;
    const str body(reinterpret_cast<const char*>(data), int(size));
    ctrl_run_mutex.lock("fuzz_feature_event_request", 1);
    handle_feature_event_request(10, 5, body);
    const str cfn_timeout = tbl_extensions.get(1, col::extensions::cfn_timeout);
    ctrl_run_mutex.unlock("fuzz_feature_event_request", 2);
    if (!cfn_timeout.is_empty() && !cfn_timeout.is_digits())
        std::abort();
    return 0;
}
