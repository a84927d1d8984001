// Prepares a folder for the call load run of call_compare.py: the domain
// named by the host the calls are sent to, accounts 1000..1019 with
// passwords "pw<number>" (the callee registers as 1000), made through the
// same account functions the web interface uses, a trunk whose address is
// the caller's (so its calls need no digest, as with the proxy it is
// compared with) and whose calls go to the account the number names, and
// "pbx.xml" with the SIP UDP port on loopback and every other listener
// closed.
//
// Usage: call_setup FOLDER PORT CALLER_ADDRESS [DOMAIN [LAST_ACCOUNT]]
// (accounts 1000..LAST_ACCOUNT, 1019 by default; the memory soak registers
// the users of sipp/users.csv besides the callee).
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
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER PORT CALLER_ADDRESS [DOMAIN [LAST_ACCOUNT]]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string caller = argv[3];
    const std::string domain_name = argc > 4 ? argv[4] : "127.0.0.1";
    const int last_account = argc > 5 ? std::atoi(argv[5]) : 1019;
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "bad port %s\n", argv[2]);
        return 2;
    }
    if (last_account < 1000 || last_account > 9999) {
        std::fprintf(stderr, "bad last account %s\n", argv[5]);
        return 2;
    }
    if (!enter_bench_folder(folder))
        return 1;
    const int domain = make_bench_domain(domain_name, 1000, last_account);
    if (domain == 0)
        return 1;
    // No destination rules: the Request-URI's number names the account.
    ctrl_run_mutex.lock("call_setup", 1);
    add_bench_trunk(domain, caller);
    ctrl_run_mutex.unlock("call_setup", 2);

    // The cap on new calls per second over UDP (a guard against floods from
    // unknown senders, ten a second by default) is lifted for the one known
    // load source, as the proxy compared has none.
    write_bench_settings(port, settings_element("max_udp_invite", "0"));
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
