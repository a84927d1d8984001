#include "pbx/acd/queue_row_saves.h"

#include <set>

#include "core/never_destroyed.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

constexpr int64_t save_delay_ns = int64_t(1000) * 1000000;

// Rows written in memory whose file is not yet replaced; the timer is armed
// exactly while there are some.
std::set<int> waiting_rows;
never_destroyed<timeout> save_timer;

void save_timer_fired()
{
    acd_save_queue_rows();
}

}  // namespace

void acd_set_queue_stat(int row, const str& column, const str& value)
{
    // The table marks the row changed only where the value differs.
    tbl_acds.set(row, column, value, save::later);
    if (!tbl_acds.is_dirty(row))
        return;
    waiting_rows.insert(row);
    if (!save_timer.value.is_armed())
        save_timer.value.callback(job_queue, save_delay_ns, callback_argument(save_timer_fired));
}

void acd_save_queue_rows()
{
    save_timer.value.clear();
    const std::set<int> rows = std::move(waiting_rows);
    waiting_rows.clear();
    for (const int row : rows)
        if (tbl_acds.row_exists(row))
            tbl_acds.save_row(row, true);
}
