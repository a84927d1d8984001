#include "pbx/trunk/domain_trunks.h"

#include <cstddef>

#include "core/str.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

void list_domain_trunks(int domain, resultset& out)
{
    namespace c = col::trunks;
    const str on("true");
    for (int row : tbl_trunks.find_all(c::domain, decimal_key(domain)))
        if (tbl_trunks.get(row, c::dis) != on)
            out.insert(row);
    for (int row : tbl_trunks.find_all(c::global, on))
        if (tbl_trunks.get(row, c::dis) != on)
            out.insert(row);
}

std::vector<int> list_domain_trunks(int domain)
{
    resultset rows;
    list_domain_trunks(domain, rows);
    std::vector<int> out;
    out.reserve(size_t(rows.size()));
    for (int row : rows)
        out.push_back(row);
    return out;
}
