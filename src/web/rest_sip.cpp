// Placeholder; see rest_sip.h and SEAMS.md.
#include "web/rest_sip.h"

int notify_app_cobj_cache_size()
{
    return 0;
}
