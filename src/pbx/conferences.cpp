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

std::vector<str> park_requests_seam;

int park_call(int domain, int account, int leg, const str& orbit)
{
    (void)leg;
    str request(domain, 0);
    request.append(" ");
    request.append(str(account, 0));
    request.append(" ");
    request.append(orbit);
    park_requests_seam.push_back(request);
    return 0;
}
