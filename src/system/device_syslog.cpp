// Placeholder (SEAMS.md): no device syslog lines are collected yet.
#include "system/device_syslog.h"

str get_account_syslog_json(int)
{
    return str("[]");
}
