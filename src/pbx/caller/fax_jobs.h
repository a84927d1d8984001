#pragma once
// Outgoing faxes of "fax" calls: the coded pages of each call, the progress
// that the fax modem reports, and at the end the receipt e-mail to the
// sender with a PDF of the pages the far end confirmed. Control half,
// ctrl_run_mutex held.
#include <map>
#include <set>
#include <vector>

#include "core/str.h"

struct fax_job {
    int account = 0;
    str number;
    str status;
    std::vector<str> pages;  // coded, in order
    std::set<int> confirmed; // indexes of the pages the modem reported sent
    std::vector<str> log;    // one line per status change
};

// The jobs by call row.
extern std::map<int, fax_job> fax_jobs;

// Pixels per line of a page bitmap, and its bytes per line.
constexpr int fax_line_pixels = 1728;
constexpr int fax_line_bytes = fax_line_pixels / 8;

// Hands the pages of the call's fax to a leg placed after the fax began (a
// trunk's failover to the next carrier): the leg that answers sends them.
// No effect for a call without a job.
void give_fax_pages(int call, int leg);
// A progress report of the call's fax; "finished", or page equal to pages,
// ends the job (receipt e-mail, or a log line when nothing was confirmed).
// No effect for a call without a job.
void update_fax_status(int call, const str& status, const str& page, const str& pages);
// The PDF of the job's confirmed pages, in their order (no page when none
// is confirmed).
str render_fax_receipt(const fax_job& job, int call);
// {"pending_faxes":N, "wait_members":0} for the memory report.
str get_caller_statistics();
