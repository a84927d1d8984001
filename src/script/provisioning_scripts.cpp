// Placeholders; see provisioning_scripts.h and SEAMS.md.
#include "script/provisioning_scripts.h"

str script_timezone_data(const str&, const str&, const str&)
{
    return str();
}

void js_reload_script(const str&)
{
}
