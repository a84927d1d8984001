#include "pbx/hunt_groups.h"

bool is_hunt_member(int, int)
{
    return false;
}
