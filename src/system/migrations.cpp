// Placeholder; see migrations.h and SEAMS.md.
#include "system/migrations.h"

void upgrade_recording_dates()
{
}

void migrate_permissions_to_groups()
{
}
