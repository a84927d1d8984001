// Placeholder (SEAMS.md): no area-code file is read yet.
#include "pbx/area_codes.h"

const std::map<str, str>& area_code_list()
{
    static const std::map<str, str> none;
    return none;
}
