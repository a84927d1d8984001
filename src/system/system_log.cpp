#include "system/system_log.h"

#include <syslog.h>

namespace {

system_log_sink log_sink = nullptr;

} // namespace

void open_system_log()
{
    openlog("PBX", LOG_PID, LOG_DAEMON);
}

void syslog_notice(const str& text)
{
    const int nul = text.find_char('\0');
    const str message = str("PBX: ") + (nul >= 0 ? text.left(nul) : text) + str('\0', 1);
    if (log_sink != nullptr)
        log_sink(LOG_NOTICE, message.data());
    else
        syslog(LOG_NOTICE, "%s", message.data());
}

void set_system_log_sink(system_log_sink sink)
{
    log_sink = sink;
}
