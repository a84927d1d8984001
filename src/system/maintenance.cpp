// Placeholder (SEAMS.md): no maintenance timers are armed yet. The probe,
// the SNMP agent and the device syslog receiver live in
// system/performance_probe.cpp, system/snmp_agent.cpp and
// system/device_syslog.cpp.
#include "system/maintenance.h"

void start_maintenance_timers()
{
}
