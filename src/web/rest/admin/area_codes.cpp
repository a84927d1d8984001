// Placeholder of the description-file readers; see area_codes.h.
#include "web/rest/admin/area_codes.h"

#include "core/format.h"

std::vector<str> area_code_loads;

void load_area_codes(int domain, const str& file_name)
{
    area_code_loads.push_back(format("%d %s", format_arg_int(domain), format_arg_str(file_name)));
}

void load_area_codes(const str& file_name)
{
    load_area_codes(0, file_name);
}
