#include "services/provisioning/ringtones.h"

#include <set>

#include "services/provisioning/description_files.h"

std::vector<str> ringtone_vendor_names(const str& ua_pattern)
{
    std::set<str> names;
    for (const auto& [name, tone] : ringtone_definitions)
        for (const ringtone_vendor_entry& v : tone.vendors)
            if (v.ua == ua_pattern)
                names.insert(v.value);
    return std::vector<str>(names.begin(), names.end());
}
