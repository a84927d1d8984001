#pragma once
// What a changed setting does to the layers above the settings registry
// (system/registry.h), which tells of every change through the hook
// setting_changed: the routing list, the syslog server, the DNS servers and
// the tunnel client take the new value at once, and the ACME certificates
// follow the system's address and the ACME URL. The registry's own side
// effects (log files and levels, table persistence, thread levels) stay
// with it.
//
// Control half, ctrl_run_mutex held (the registry's writer).
#include "core/str.h"

// The registry's new value of the setting index, and the one it replaced.
void apply_setting_change(int index, const str& old_value, const str& value);
