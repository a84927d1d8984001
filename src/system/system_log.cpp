#include "system/system_log.h"

#include <syslog.h>

void open_system_log()
{
    openlog("PBX", LOG_PID, LOG_DAEMON);
}

void syslog_notice(const char* text)
{
    syslog(LOG_NOTICE, "PBX: %s", text);
}
