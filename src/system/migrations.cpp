// Placeholder; see migrations.h and SEAMS.md.
#include "system/migrations.h"

void migrate_permissions_to_groups()
{
}
