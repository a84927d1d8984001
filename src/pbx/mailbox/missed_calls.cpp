#include "pbx/mailbox/missed_calls.h"

#include "core/clock.h"
#include "db/large_table.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"

int count_missed_calls(int account, int, int64_t span)
{
    const resultset rows = tbl_cdre.find_all_2col(col::cdre::u, decimal_key(account), col::cdre::ct, str("m"));
    const int64_t now = int64_t(time_ms::now().seconds());
    int count = 0;
    for (int row : rows) {
        if (!tbl_cdre.get(row, col::cdre::rd).is_empty() || !tbl_cdre.get(row, col::cdre::dl).is_empty())
            continue;
        const str start = tbl_cdre.get(row, col::cdre::s);
        const int dot = start.find_char('.');
        const int64_t seconds = (dot >= 0 ? start.left(dot) : start).to_int64();
        if (now - seconds < span)
            count++;
    }
    return count;
}
