#include "system/platform.h"

#include <sys/reboot.h>
#include <unistd.h>

#include "core/log.h"

bool machine_restart_allowed = false;

namespace {

int real_machine_restart()
{
    if (!machine_restart_allowed) {
        PBX_LOG(fac_general, 0, "Machine restart refused: the PBX does not run as a daemon");
        return -1;
    }
    sync();
    return reboot(RB_AUTOBOOT);
}

machine_restart_fn restart_function = real_machine_restart;

}  // namespace

void set_machine_restart_function(machine_restart_fn fn)
{
    restart_function = fn ? fn : real_machine_restart;
}

int platform_restart_machine()
{
    int result = restart_function();
    if (result != 0)
        PBX_LOG(fac_general, 0, "Reboot failed");
    return result == 0 ? 0 : -1;
}
