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

std::vector<str> conference_joins_seam;

conference_call::conference_call(int call_row, int leg_row) : call(call_row), leg(leg_row) {}

void conference_call::enter(int extension)
{
    conference_joins_seam.push_back(str(call, 0) + str(" enter ") + str(extension, 0));
}

void conference_call::join(int account, const str& number, int conference)
{
    (void)leg;
    conference_joins_seam.push_back(str(call, 0) + str(" ") + str(account, 0) + str(" ") + number + str(" ") +
                                    str(conference, 0));
}
