#include "pbx/conferences.h"

#include "db/schema.h"
#include "db/table.h"

conference_schedule_seam_state conference_schedule_seam;

void start_scheduled_conferences()
{
}

void delete_conference_schedule(int schedule)
{
    // No recording or wake-up element of a schedule exists yet.
    tbl_schedules.delete_row(schedule);
}

int create_conference_schedule(const str& moderator, const str& room, const str& date, const str& start,
                               const str& end, const str& name, const str& emails, const str& numbers,
                               const str& record, const str& mod_enter, const str& mod_exit,
                               const str& initiate_call)
{
    const str bar("|");
    conference_schedule_seam.requests.push_back(moderator + bar + room + bar + date + bar + start + bar + end + bar +
                                                name + bar + emails + bar + numbers + bar + record + bar + mod_enter +
                                                bar + mod_exit + bar + initiate_call);
    return 0;
}

str make_conference_invitation(int schedule)
{
    conference_schedule_seam.invitations.push_back(schedule);
    return str();
}
