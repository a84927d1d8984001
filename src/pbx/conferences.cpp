#include "pbx/conferences.h"

#include "db/schema.h"
#include "db/table.h"

void start_scheduled_conferences()
{
}

void delete_conference_schedule(int schedule)
{
    // No recording or wake-up element of a schedule exists yet.
    tbl_schedules.delete_row(schedule);
}
