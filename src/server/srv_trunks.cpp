// Placeholder; see srv_trunks.h and SEAMS.md.
#include "server/srv_trunks.h"

void clear_srvtrunks()
{
}
