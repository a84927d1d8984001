// Placeholder (SEAMS.md): no counter is kept yet.
#include "system/statistics_series.h"

#include <string>

str statistics_series_json(statistics_owner, int, const str&, time_ns)
{
    std::string out = "[";
    for (int i = 0; i < 240; i++)
        out += i == 0 ? "0" : ",0";
    out += ']';
    return str(out.data(), int(out.size()));
}
