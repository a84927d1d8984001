#pragma once
// The call reports by e-mail: the domain's calls of a period from "cdr",
// an extension's legs from "cdre", another account's stretches from
// "cdri"; the table goes into the template's "history" and, by the
// format, as the attachment "cdr.htm" or "cdr.txt". Built in
// pbx/notify/cdr_reports.cpp. Control half, ctrl_run_mutex held.
#include <cstdint>

#include "core/str.h"

// The domain report (domain 0: every domain) of the `days` dates that end
// today (offset 0) or yesterday (offset 43200 at midnight), to each
// ';'-separated address. format "html" or "txt" attaches the table.
void send_cdr_report_email(int domain, const str& addresses, int days, const str& format, int64_t offset);
// The report of one account: the queue report for an agent group, the
// account report for an account that is no extension, the extension
// report otherwise. period ("day", "week", ...) goes to the queue report.
void send_account_cdr_email(int domain, int account, const str& addresses, int days, const str& period,
                            const str& format);
// The statistics and calls of an agent group ("charts": the script's
// chart mail); addresses used as they stand.
void send_queue_report_email(int acd, const str& addresses, int days, const str& period, const str& format);
// The stretches an account other than an extension handled.
void send_ivr_cdr_email(int account, const str& addresses, int days, const str& format);
// A party as a report line shows it: "Display (identity)", the identity
// alone, or the display name when both are the same.
str format_report_party(int domain, const str& party);

// The domain report's table and its totals, as the mail carries them.
struct cdr_report_table {
    str table;
    str last_date;  // YYYYMMDD
    int64_t lines = 0;
    int64_t seconds = 0;
};
cdr_report_table build_cdr_report_table(int domain, int days, bool html, int64_t now_seconds, int64_t offset);
