// Placeholder filling (SEAMS.md); the list itself is real.
#include "system/new_mac_list.h"

std::map<str, new_mac_entry>& new_mac_list()
{
    // Never destroyed: a timer may read it while the process ends.
    static auto* const list = new std::map<str, new_mac_entry>();
    return *list;
}
