// Prepares a folder for the hunt group load run of hunt_compare.py: the
// domain named by the host the calls are sent to, the member extensions
// 2000 and 2001 (password "pw<number>", no mailbox, so that the member that
// never answers does not turn its ring into a message), the hunt group
// "700" whose one stage rings both members at once for longer than any
// call waits, a trunk whose address is the caller's (no digest per call)
// and "pbx.xml" with the SIP UDP port on loopback and every other listener
// closed.
//
// Usage: hunt_setup FOLDER PORT CALLER_ADDRESS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_folder.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "system/threads.h"
#include "app/event_hooks.h"

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER PORT CALLER_ADDRESS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string caller = argv[3];
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "bad port %s\n", argv[2]);
        return 2;
    }
    if (!enter_bench_folder(folder))
        return 1;
    const int domain = make_bench_domain("127.0.0.1", 2000, 2001);
    if (domain == 0)
        return 1;
    ctrl_run_mutex.lock("hunt_setup", 1);
    for (const char* name : {"2000", "2001"}) {
        const int account = find_account(domain, str(name));
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), str("mb_enable"), str("false"), save::now);
    }
    const str id = create_user(domain, 0, {str("700")}, str("hunts"), true, false);
    if (!id.is_integer()) {
        std::fprintf(stderr, "the hunt group was not made: %.*s\n", id.length(), id.data());
        ctrl_run_mutex.unlock("hunt_setup", 2);
        return 1;
    }
    const int group = tbl_hunts.new_row(true);
    tbl_hunts.set(group, str("st1_ext"), str("2000 2001"), save::now);
    tbl_hunts.set(group, str("st1_dur"), str("60"), save::now);
    tbl_users.set(id.to_int(), col::users::id, str(group, 0), save::now);

    add_bench_trunk(domain, caller);
    ctrl_run_mutex.unlock("hunt_setup", 3);

    // As for the call load: the flood cap on new calls over UDP is lifted
    // for the one known load source.
    write_bench_settings(port, settings_element("max_udp_invite", "0"));
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
