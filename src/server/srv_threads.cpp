// Placeholder of the server half's threads; see srv_threads.h and SEAMS.md.
#include "server/srv_threads.h"

#include <unistd.h>

#include "core/mutex.h"
#include "core/timer.h"
#include "system/threads.h"

udp_socket dns_client_socket4;
udp_socket dns_client_socket6;

namespace {

[[noreturn]] void serve_queue(timer_queue& queue, const char* trace)
{
    condition wakeup;
    srv_run_mutex.lock(trace, 1);
    for (;;)
        queue.run_due(wakeup, &srv_run_mutex, trace);
}

}  // namespace

void run_nastel_rtp()
{
    serve_queue(rtp_timer_queue, "run_nastel_rtp");
}

void run_nastel_sip()
{
    for (;;)
        sleep(3600);
}

void run_nastel_sip_timer()
{
    serve_queue(sip_timer_queue, "run_nastel_sip_timer");
}
