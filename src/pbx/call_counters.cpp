// Placeholder; see call_counters.h and SEAMS.md.
#include "pbx/call_counters.h"

call_counts finished_calls;
