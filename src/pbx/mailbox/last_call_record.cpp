#include "pbx/mailbox/last_call_record.h"

#include "db/large_table.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "pbx/call/call_records.h"

bool email_last_call_record(int account)
{
    large_table_walk walk;
    const int row = tbl_cdre.last_match(walk, col::cdre::u, decimal_key(account));
    if (row == 0)
        return false;
    cdr_email(row);
    return true;
}
