#include "script/acd_info_script.h"

int64_t acd_info_script_calls = 0;

bool js_get_acd_info(int64_t, int, int, const str&)
{
    acd_info_script_calls++;
    return false;
}
