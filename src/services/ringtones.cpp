// Placeholder; see ringtones.h and SEAMS.md.
#include "services/ringtones.h"

std::vector<str> ringtone_vendor_names(const str&)
{
    return {};
}
