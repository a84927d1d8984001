#include "system/threads.h"

debug_mutex ctrl_run_mutex;
debug_mutex srv_run_mutex;
