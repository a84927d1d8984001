#pragma once
// JSON arrays of an account's voicemail messages and of a domain's trunks,
// extensions and registrations. Each appends its text in pieces to out; the
// pieces joined form one array ("[]" when empty). Control half,
// ctrl_run_mutex held.
#include <list>

#include "core/str.h"

void write_messages_json(int account, std::list<str>& out);
void write_domain_trunks_json(int domain, std::list<str>& out);
void write_domain_extensions_json(int domain, std::list<str>& out);
void write_domain_registrations_json(int domain, std::list<str>& out);
