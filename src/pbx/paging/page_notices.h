#pragma once
// The notices of a page: the action URL and e-mail when it starts, the
// e-mail when it ends, the failure notice of a page message.
//
// Placeholders until page notices exist (SEAMS.md): nothing is sent; the
// requests are kept as "<kind> <call or message>" for tests. The failure
// notice deletes the message it reports, as the real one does.
#include <vector>

#include "core/str.h"

class hoot_call;

void notify_page_start(const hoot_call& page);
void send_page_email(const hoot_call& page, bool end);
void send_page_failure_email(int domain, int message);

extern std::vector<str> page_notices_seam;
