#pragma once
// A domain's call records of a past span as an e-mail report. Control half,
// ctrl_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"

// The records of the domain from `days` days before end_time (seconds)
// until then, to the address; html: an HTML table, else tab-separated text.
// Placeholder (SEAMS.md): keeps "<domain> <to> <days> <html>" in
// cdr_report_emails; nothing is sent.
void send_cdr_report_email(int domain, const str& to, int days, int64_t end_time, bool html);

extern std::vector<str> cdr_report_emails;
