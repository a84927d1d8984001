// Prepares a folder for the queue load run of acd_compare.py: the domain
// named by the host the calls are sent to, agent extensions 2000 up to
// 2000+AGENTS-1 (password "pw<number>", no mailbox, so that an unanswered
// ring never turns into a message), the queue "700" that distributes to all
// of them, a trunk whose address is the caller's (no digest per call) and
// "pbx.xml" with the SIP UDP port on loopback and every other listener
// closed.
//
// The queue keeps each agent out of the distribution for its wrap-up after
// the agent's last leg ends, one second at the least. One agent therefore
// takes at most about one call a second; the load is spread over many agent
// accounts, registered in halves from two sipp phones, so that the queue
// rather than the wrap-up is what the run measures. "idle" hands each call
// to the agent connected least recently, which walks the agents in turn.
//
// Usage: acd_setup FOLDER PORT CALLER_ADDRESS AGENTS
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
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s FOLDER PORT CALLER_ADDRESS AGENTS\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string caller = argv[3];
    const int agents = std::atoi(argv[4]);
    if (port <= 0 || port > 65535 || agents <= 0 || agents > 5000) {
        std::fprintf(stderr, "bad port %s or agent count %s\n", argv[2], argv[4]);
        return 2;
    }
    if (!enter_bench_folder(folder))
        return 1;
    const int first = 2000, last = 2000 + agents - 1;
    const int domain = make_bench_domain("127.0.0.1", first, last);
    if (domain == 0)
        return 1;
    ctrl_run_mutex.lock("acd_setup", 1);
    std::string all_agents;
    for (int number = first; number <= last; number++) {
        const std::string name = std::to_string(number);
        all_agents += (all_agents.empty() ? "" : " ") + name;
        const int account = find_account(domain, str(name.c_str()));
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), str("mb_enable"), str("false"), save::now);
    }
    const str id = create_user(domain, 0, {str("700")}, str("acds"), true, false);
    if (!id.is_integer()) {
        std::fprintf(stderr, "the queue was not made: %.*s\n", id.length(), id.data());
        ctrl_run_mutex.unlock("acd_setup", 2);
        return 1;
    }
    const int queue = tbl_acds.new_row(true);
    tbl_acds.set(queue, str("all_agents"), str(all_agents.c_str()), save::now);
    tbl_acds.set(queue, str("algorithm"), str("idle"), save::now);
    tbl_acds.set(queue, str("speed_limit"), str("1"), save::now);
    tbl_acds.set(queue, str("recover_time"), str("1"), save::now);
    tbl_users.set(id.to_int(), col::users::id, str(queue, 0), save::now);

    add_bench_trunk(domain, caller);
    ctrl_run_mutex.unlock("acd_setup", 3);

    // As for the call load: the flood cap on new calls over UDP is lifted
    // for the one known load source.
    write_bench_settings(port, settings_element("max_udp_invite", "0"));
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
