// Placeholder (SEAMS.md): there is no CSTA session table yet.
#include "services/csta.h"

void csta_init_session_table()
{
}
