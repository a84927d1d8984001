// Schedules, holiday lists and one-day overrides as users type them into
// forwarding rules, cell-phone hours and service flags. Lines of the input:
// local time, holiday list, schedule, override. Every test must finish, and
// the week test must agree with its own inversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/text_util.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/locale/week_schedules.h"
#include "system/threads.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        init_tables();
        return true;
    }();
    (void)ready;
    if (size > 4096)
        return 0;
    const str_vector lines = str_split(str(reinterpret_cast<const char*>(data), int(size)), '\n');
    auto line = [&lines](size_t i) { return i < lines.size() ? lines[i] : str(); };
    week_texts week;
    week.fill(line(2));
    ctrl_run_mutex.lock("fuzz_week_schedules", 1);
    parse_time_of_day(line(2));
    str month, day, year, time;
    parse_holiday_date(line(1), month, day, year, time);
    is_holiday_now(0, line(0), line(1), line(3));
    match_day_schedule(0, line(0), line(2), line(3));
    const bool plain = match_week_schedule(0, line(0), line(1), week, line(3), false);
    const bool inverted = match_week_schedule(0, line(0), line(1), week, line(3), true);
    ctrl_run_mutex.unlock("fuzz_week_schedules", 2);
    if (plain == inverted)
        std::abort();
    return 0;
}
