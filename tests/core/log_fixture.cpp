#include "log_fixture.h"

#include <atomic>

#include "core/log.h"
#include "net/syslog_client.h"

namespace {

std::atomic<uint64_t> test_clock_ms{0};

time_ms test_clock()
{
    return time_ms(test_clock_ms.load());
}

void reset_logging()
{
    set_log_clock(nullptr);
    set_log_console(false);
    set_log_file(str());
    logging_active = true;
    global_syslog_client().open(str());
    for (int f = 0; f < log_facility_count; f++)
        set_log_level(f, str("9"));
    set_log_length(-1);
    set_log_duration(str());
    clear_log();
    global_log.last_text = str();
    global_log.last_extra = str();
    global_log.repeat_count = 0;
    global_log.last_level = global_log.last_facility = global_log.last_domain = 0;
    log_writer_queue.clear();
    // Tests use domain ids below 100.
    for (int domain = 0; domain < 100; domain++)
        log_delete_domain(domain);
}

}  // namespace

void set_log_clock_ms(uint64_t ms)
{
    test_clock_ms = ms;
    set_log_clock(test_clock);
}

void advance_log_clock_ms(uint64_t ms)
{
    test_clock_ms += ms;
}

void log_fixture::SetUp()
{
    reset_logging();
}

void log_fixture::TearDown()
{
    reset_logging();
    logging_active = false;
}
