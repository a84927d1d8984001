// Placeholder of the configuration restore; see config_restore.h.
#include "system/config_restore.h"

config_restore_seam_state config_restore_seam;

void restore_config_tar(const str& archive)
{
    config_restore_seam.calls++;
    config_restore_seam.last_length = archive.length();
}
