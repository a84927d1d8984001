#include "app/thread_start.h"

#include <pthread.h>

#include "core/format.h"
#include "core/log.h"
#include "core/log_writer.h"
#include "core/pool.h"
#include "core/timer.h"
#include "media/media_file.h"
#include "net/network_flags.h"
#include "net/udp_socket.h"
#include "system/profiler.h"
#include "server/srv_bridge.h"
#include "server/srv_threads.h"
#include "system/media_affinity.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/threads.h"

namespace {

void* rtp_thread_main(void*)
{
    profiling_signal_blocked(false);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0)
        PBX_LOG(fac_general, 1, "Could not set scheduling priority");
    else
        PBX_LOG(fac_general, 5, "Set scheduling priority to %d", format_arg_int(param.sched_priority));
    set_media_thread_affinity();
    run_nastel_rtp();
}

void* sip_thread_main(void*)
{
    profiling_signal_blocked(false);
    if (network_use_ipv4)
        dns_client_socket4.open(0, str(), true);
    if (network_use_ipv6)
        dns_client_socket6.open(0, str(static_cast<unsigned char>(0), 16), true);
    run_nastel_sip();
}

void* sip_timer_thread_main(void*)
{
    profiling_signal_blocked(false);
    run_nastel_sip_timer();
}

void* logging_thread_main(void*)
{
    run_logging_loop();
    return nullptr;
}

void* media_file_thread_main(void*)
{
    run_media_file_thread();
}

using thread_body = void* (*)(void*);

}  // namespace

void start_threads()
{
    PBX_LOG(fac_general, 5, "Starting threads");
    set_string_mutex_debug_level(0);
    ctrl_run_mutex.set_name("ctrl_run_mutex");
    srv_run_mutex.set_name("srv_run_mutex");
    apply_thread_level(ctrl_read_registry(setting::thread_level));
    locking_disabled = false;
    // The profiler's signal is for the server threads, which unblock it;
    // the control half's threads (this one included) inherit the block, so
    // their waits never end early for it.
    profiling_signal_blocked(true);
    static const thread_body bodies[6] = {rtp_thread_main, sip_thread_main, sip_timer_thread_main,
                                          cthread_func, logging_thread_main, media_file_thread_main};
    for (int i = 0; i < 6; i++) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, bodies[i], nullptr) == 0) {
            pthread_setname_np(thread, thread_names[i]);
            // Nobody joins them: they run until the process ends, and the
            // log writer ends earlier, at an orderly stop.
            pthread_detach(thread);
        } else
            PBX_LOG(fac_general, 0, "Could not start thread %s", format_arg_cstr(thread_names[i]));
    }
}

void* cthread_func(void*)
{
    condition wakeup;
    ctrl_run_mutex.lock("cthread_func", 1);
    nastel_flush_runs_drains();
    for (;;) {
        nastel_flush();
        time_ns now;
        int32_t id = 0;
        // Registers the wake-up in the same locked step whenever the delay
        // is not 0, so a job inserted from here on signals this wait.
        int delay = job_queue.delay(now, id, &wakeup);
        bool signalled = false;
        if (delay != 0) {
            ctrl_run_mutex.unlock("cthread_func", 2);
            signalled = wakeup.wait_ms(delay) == 2;
            ctrl_run_mutex.lock("cthread_func", 3);
            job_queue.unregister_wakeup();
        }
        // One job per pass, and only the one the wait was for: a job that
        // arrived first makes the next pass recompute the delay.
        if (!signalled && job_queue.wait_id() == id) {
            resource_usage_scope scope("Cthread timeout");
            job_queue.next();
        }
    }
}
