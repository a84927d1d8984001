// Placeholder (SEAMS.md): there are no trunks yet.
#include "pbx/trunks.h"

void init_trunks()
{
}
