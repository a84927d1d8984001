// Placeholder; see script_host.h and SEAMS.md.
#include "script/script_host.h"

void js_init()
{
}

void run_pbxinit_script()
{
}
