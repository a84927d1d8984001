// Placeholder; see web_sessions.h and SEAMS.md.
#include "web/connection/web_sessions.h"

web_session* find_web_session(const str&)
{
    return nullptr;
}
