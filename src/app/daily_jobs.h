#pragma once
// The daily maintenance of the system and its domains, driven by a job at
// minutes 1, 16, 31 and 46 of every hour. At the system's midnight a
// pending "wait" restart becomes "next" and the system's ACME certificates
// are renewed; at each domain's own midnight its extensions' states are
// reset as the domain asks, classroom phones go to do-not-disturb, queues
// log their agents out, phones reboot and the domain's certificates are
// renewed; and on every run the call-record reports whose scheduled time
// has passed since the previous run are mailed.
//
// Everything runs on the job thread with ctrl_run_mutex held; each domain
// runs as a job of its own, one second after the previous one, or several
// to a second when there are so many domains that one a second would run
// past their midnight window.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/str.h"

// Arms the quarter-hour job, the system's ACME refresh 60 seconds from now
// and each domain's 61, 62, ... seconds from now (ascending domain order).
void start_maintenance_timers();

// Arms the quarter-hour job, midnight_job_delay seconds from now.
void schedule_midnight_job();
// Seconds from t to the first minute 1, 16, 31 or 46 of an hour that lies
// more than a minute ahead: 960 less the seconds into the quarter hour.
int midnight_job_delay(int64_t t);
// The quarter-hour job.
void execute_midnight_events();
// Seconds after the quarter-hour job at which the domain at index (in
// ascending id order) of count domains runs: 1, 2, 3 ... for up to 300
// domains, else ceil(count / 300) domains to each second, so that every
// domain runs within 300 seconds.
int midnight_run_delay(int index, int count);
// One domain's run.
void domain_midnight_events(int domain);

// Whether t (seconds) lies within the four minutes before or the eleven
// after a change of the local date in the zone: 23:56:00 to 00:10:59 on an
// ordinary day, and once a night also where daylight time skips or repeats
// the hour after midnight.
bool is_near_midnight(int64_t t, const str& zone);
// Whether a report of the schedule ("cdr_time") falls due in (last, now];
// with the days it covers, the entry's minute of the day and its period
// ("day", "week", "month" or "quarter"). Never due when last is 0. Each
// time is due once a day, when the clock first shows it; a time of the day
// before that came after that day's last run is due in the first run after
// midnight, with its minute counted from this midnight (negative).
bool cdr_report_due(int domain, const str& schedule, int64_t now, int64_t last, const str& zone, int& days,
                    int& minute, str& period);

// Renews the certificates of the names in sys_adr.
void system_acme_refresh();
// Renews the certificates of the domain's alias names.
void domain_acme_refresh(int domain);

// Tests: the wall clock of the jobs in seconds (nullptr: the real one);
// every timer of the jobs cleared and the domains' run times forgotten.
void set_daily_jobs_clock(int64_t (*clock)());
void reset_daily_jobs();
// Tests: the domains whose run is armed, with the whole seconds until it is
// due; fire_midnight_run runs the armed job of the domain now (false when
// none is armed).
std::vector<std::pair<int, int>> pending_midnight_runs();
bool fire_midnight_run(int domain);
