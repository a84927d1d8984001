#include "system/software_update.h"

bool software_update_succeeded()
{
    return false;
}
