// The control main loop. Each pass: hand queued commands to the server
// half, wait for at most 10 s with ctrl_run_mutex released (the job thread
// runs control jobs in that window), and take the lock back.
//
// The sockets of the control half (listeners, connections, clients, UDP
// services) are not served yet; the wait is a bounded sleep.
#include "system/main_loop.h"

#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "core/format.h"
#include "core/log.h"
#include "net/interfaces.h"
#include "server/srv_bridge.h"
#include "system/keep_alive.h"
#include "system/registry.h"
#include "system/threads.h"

void run_server()
{
    // A restart request of the previous run is not carried into this one.
    ctrl_write_registry(setting::reboot_event, str(), true);
    start_threads();
    ctrl_run_mutex.lock("run_server", 1);
    str addresses;
    for (const auto& address : get_system_ip_addresses()) {
        if (!addresses.is_empty())
            addresses.append_char(' ');
        addresses.append(address.second);
    }
    send_start_report(addresses);
    start_keep_alive(10);
    uint64_t timeouts = 0;
    for (;;) {
        nastel_flush();
        ctrl_run_mutex.unlock("run_server", 3);
        int result = poll(nullptr, 0, 10000);
        int error = errno;
        ctrl_run_mutex.lock("run_server", 4);
        if (result < 0) {
            if (error != EINTR && error != EBADF && error != ETIMEDOUT)
                PBX_LOG(fac_general, 4, "select returns error %d", format_arg_int(error));
            continue;
        }
        if (result == 0) {
            if (timeouts >= 60 && timeouts % 60 == 0)
                PBX_LOG(fac_general, 8, "HTTP/NTP/SNMP client waited for %d s", format_arg_int64(int64_t(timeouts + 1) / 2));
            timeouts++;
            continue;
        }
        timeouts = 0;
    }
}
