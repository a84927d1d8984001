#include "pbx/account/app_tokens.h"

#include <vector>

#include "core/clock.h"
#include "core/text_util.h"
#include "core/time_text.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/random_ids.h"

str create_app_token(int account, int64_t seconds)
{
    std::vector<int> rows;
    for (int row : tbl_apptokens.find_all(col::apptokens::user, decimal_key(account)))
        rows.push_back(row);
    for (size_t i = 0; rows.size() - i > 3; i++)
        tbl_apptokens.delete_row(rows[i]);
    const str token = random_id(10);
    const time_ms expires(time_ms::now().value + uint64_t(seconds) * 1000);
    const int row = tbl_apptokens.new_row(true);
    tbl_apptokens.set(row, col::apptokens::user, str(account, 0), save::later);
    tbl_apptokens.set(row, col::apptokens::token, token, save::later);
    tbl_apptokens.set(row, col::apptokens::expires, format_seconds_ms(expires), save::now_and_notify);
    return token;
}
