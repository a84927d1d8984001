#pragma once
// The memory report of the REST interface ("memory"): one JSON object of
// table sizes and internal counts gathered from every subsystem. It changes
// nothing.
#include "core/str.h"

// The caller holds ctrl_run_mutex. srv_run_mutex and log_mutex are taken
// only around the members that read their state, never both at once.
str get_meminfo();
