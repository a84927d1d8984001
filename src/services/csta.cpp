// Placeholder (SEAMS.md): there is no CSTA session table yet.
#include "services/csta.h"

void csta_init_session_table()
{
}

int csta_sessions_removed = 0;

void remove_csta_session(const str&)
{
    csta_sessions_removed++;
}
