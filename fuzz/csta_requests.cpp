// The CSTA request handlers on arbitrary request bodies: the parameter
// reading (containers one level down, later children winning, entities
// decoded) and every handler that is served, with a session of a domain
// that has two extensions, and the log's view of a request with its
// passwords as fingerprints. Nothing may crash, read past a buffer or loop;
// an answer is always one whole frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/str.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "services/csta/csta.h"
#include "services/csta/csta_requests.h"
#include "services/soap/soap_frame.h"
#include "system/registry.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

void prepare()
{
    init_tables();
    registry_assign_defaults();
    csta_init_session_table();
    tbl_domains.set(1, col::domains::name, str("example.com"), save::later);
    tbl_domain_alias.set(1, col::domain_alias::domain, str("1"), save::later);
    tbl_domain_alias.set(1, col::domain_alias::name, str("example.com"), save::later);
    for (int account : {10, 11}) {
        tbl_users.set(account, col::users::domain, str("1"), save::later);
        tbl_users.set(account, col::users::type, str("extensions"), save::later);
        tbl_users.set(account, col::users::id, str(account, 0), save::later);
        tbl_users.set(account, col::users::alias, str(account, 0), save::later);
        tbl_user_alias.set(account, col::user_alias::user, str(account, 0), save::later);
        tbl_user_alias.set(account, col::user_alias::domain, str("1"), save::later);
        tbl_user_alias.set(account, col::user_alias::name, str(account == 10 ? "40" : "41"), save::later);
    }
}

// The answer is empty or one frame whose length field measures it.
void check_frame(const str& answer)
{
    if (answer.is_empty())
        return;
    const unsigned char* b = answer.bytes();
    if (answer.length() < 8 || b[0] != 0 || b[1] != 0 || ((b[2] << 8) | b[3]) != answer.length())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool prepared = false;
    if (size > 16384)
        return 0;
    ctrl_run_mutex.lock("fuzz_csta_requests", 1);
    if (!prepared) {
        prepare();
        prepared = true;
    }
    const str body(reinterpret_cast<const char*>(data), int(size));
    const str header("\0\0\0\0abcd", 8);
    const csta_operation operations[] = {
        csta_reset_session_timer, csta_stop_session, csta_get_switching_function_caps,
        csta_get_logical_device_information, csta_get_features, csta_snapshot_device, csta_get_agent_state,
        csta_get_presence_state, csta_monitor_stop,   csta_get_mwi,        csta_get_dnd,
        csta_get_forwarding,     csta_play_message};
    for (const csta_operation operation : operations) {
        int status = 200;
        str error, answer;
        operation(1, 10, header, body, status, error, answer);
        check_frame(answer);
    }
    int status = 200;
    str error, answer, session(str("fuzz-session")), cross;
    std::vector<str> messages;
    csta_monitor_start(1, 0, header, body, status, error, answer, session);
    check_frame(answer);
    answer.clear();
    csta_handle_start_session(header, body, status, error, answer, session, -1, ip_address());
    check_frame(answer);
    answer.clear();
    csta_get_switching_function_devices(1, 0, header, body, status, error, cross, answer);
    csta_switching_function_devices_messages(1, 0, cross, messages);
    check_frame(answer);
    for (const str& message : messages)
        check_frame(message);
    // What the log shows of a request: a scan of its tags, never past it.
    (void)soap_loggable_xml(body);
    csta_session_table.clear();
    ctrl_run_mutex.unlock("fuzz_csta_requests", 2);
    return 0;
}
