#pragma once
// The version stamps that the "#version" tag of the page templates shows:
// one for the system (web_version_tag), one per domain and one per account
// (net/web_files.h). A stamp is the first 4 bytes of an MD5 digest in
// lower-case hexadecimal; a bump chains from the level's old stamp, or the
// level above it, and forgets the stamps below.
//
// Main thread, ctrl_run_mutex held.
#include "core/str.h"

void bump_system_version_stamp(const str& text);
void bump_domain_version_stamp(int domain, const str& text);
void bump_account_version_stamp(int account, int domain, const str& text);
