// Placeholder; see web_logins.h and SEAMS.md.
#include "web/rest/web_logins.h"

int web_logins_recorded = 0;

void record_web_login(tcp_connection&, web_session&, bool)
{
    web_logins_recorded++;
}
