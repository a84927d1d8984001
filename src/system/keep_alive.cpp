// Placeholder (SEAMS.md): the job does nothing and does not re-arm itself.
#include "system/keep_alive.h"

#include "core/never_destroyed.h"

namespace {
never_destroyed<timeout> keep_alive_timer_storage;
}

timeout& keep_alive_timer = keep_alive_timer_storage.value;

void keep_alive_job()
{
}
