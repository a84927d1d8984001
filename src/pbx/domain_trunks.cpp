#include "pbx/domain_trunks.h"

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

std::vector<int> list_domain_trunks(int domain)
{
    // No trunk can be switched off yet, so every trunk of the domain and
    // every global trunk counts.
    std::vector<int> out;
    const str own(domain, 0);
    for (int row = tbl_trunks.first(); row != 0; row = tbl_trunks.next(row))
        if (tbl_trunks.get(row, col::trunks::domain) == own || tbl_trunks.get(row, col::trunks::global) == "true")
            out.push_back(row);
    return out;
}
