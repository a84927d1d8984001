// Prepares a folder for the message load run of mailbox_compare.py: the
// domain named by the host the calls are sent to, extensions 1000 up to
// 1000+OWNERS-1 (password "pw<number>") that never register, so that each
// call to one of them goes straight to its mailbox, one message per
// mailbox (no mailbox fills up), a trunk whose address is the caller's (no
// digest per call), and "pbx.xml" with the SIP UDP port on loopback and
// every other listener closed.
//
// Usage: mailbox_setup FOLDER PORT CALLER_ADDRESS OWNERS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_folder.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/threads.h"
#include "app/event_hooks.h"

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FOLDER PORT CALLER_ADDRESS OWNERS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string caller = argv[3];
    const int owners = std::atoi(argv[4]);
    if (port <= 0 || port > 65535 || owners <= 0 || owners > 5000) {
        std::fprintf(stderr, "bad port %s or owner count %s\n", argv[2], argv[4]);
        return 2;
    }
    if (!enter_bench_folder(folder))
        return 1;
    const int domain = make_bench_domain("127.0.0.1", 1000, 1000 + owners - 1);
    if (domain == 0)
        return 1;
    ctrl_run_mutex.lock("mailbox_setup", 1);
    // A caller of an unreachable extension is offered no camp-on first.
    tbl_domains.set(domain, str("camp_enabled"), str("false"), save::now);
    add_bench_trunk(domain, caller);
    ctrl_run_mutex.unlock("mailbox_setup", 2);

    // As for the call load: the flood cap on new calls over UDP is lifted
    // for the one known load source.
    write_bench_settings(port, settings_element("max_udp_invite", "0"));
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
