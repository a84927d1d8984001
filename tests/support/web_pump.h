#pragma once
// Drives the HTTP client and the job queue in the test thread as the
// control main loop and the job thread do, with ctrl_run_mutex held around
// each pass, until done() holds; false when limit_ms passed first.
// drop_web_clients lets every web-client host run out and leave the table.
#include <poll.h>

#include <functional>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "net/http_client.h"
#include "system/threads.h"

inline bool pump_web_clients(const std::function<bool()>& done, int limit_ms)
{
    const time_ns deadline(monotonic_now().value + ms_to_ns(limit_ms));
    for (;;) {
        ctrl_run_mutex.lock("pump_web_clients", 1);
        const bool finished = done();
        ctrl_run_mutex.unlock("pump_web_clients", 2);
        if (finished)
            return true;
        if (monotonic_now() > deadline)
            return false;
        ctrl_run_mutex.lock("pump_web_clients", 3);
        webclient_remove_finished();
        std::vector<pollfd> fds;
        std::vector<str> keys;
        for (auto& [key, host] : webclient_hosts) {
            const int fd = host.socket.get_fd();
            if (fd < 0)
                continue;
            fds.push_back(pollfd{fd, short(POLLIN | (host.wants_write() ? POLLOUT : 0)), 0});
            keys.push_back(key);
        }
        ctrl_run_mutex.unlock("pump_web_clients", 4);
        time_ns now;
        int32_t id = 0;
        int wait = job_queue.delay(now, id);
        if (wait < 0 || wait > 10)
            wait = 10;
        poll(fds.data(), fds.size(), wait);
        ctrl_run_mutex.lock("pump_web_clients", 5);
        for (size_t i = 0; i < fds.size(); i++) {
            if (fds[i].revents == 0)
                continue;
            auto it = webclient_hosts.find(keys[i]);
            if (it == webclient_hosts.end())
                continue;
            webclient_serve(it->second, fds[i].revents & (POLLIN | POLLERR | POLLHUP), fds[i].revents & POLLOUT);
        }
        while (job_queue.delay(now, id) == 0)
            job_queue.next();
        ctrl_run_mutex.unlock("pump_web_clients", 6);
    }
}

inline void drop_web_clients()
{
    ctrl_run_mutex.lock("drop_web_clients", 1);
    for (auto& [key, host] : webclient_hosts)
        host.timer.clear();
    ctrl_run_mutex.unlock("drop_web_clients", 2);
    pump_web_clients([] { return webclient_hosts.empty(); }, 60000);
}
