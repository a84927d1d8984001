// Placeholder (SEAMS.md): no domain is posted.
#include "server/domain_replication.h"

void replicate_domains()
{
}
