// Placeholder; see web_host.h and SEAMS.md.
#include "services/web_host.h"

web_host get_web_host(int)
{
    return web_host();
}
