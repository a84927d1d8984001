#include "pbx/records/recording_access.h"

#include "core/clock.h"
#include "core/format.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"

void add_recording_access(int recording_row, const str& user, const str& device, const str& address)
{
    if (recording_row <= 0 || !tbl_recs.row_exists(recording_row))
        return;
    const str entry = format("{\"time\":%d,\"user\":%j,\"device\":%j,\"adr\":%j}",
                             format_arg_int64(int64_t(time_ms::now().seconds())), format_arg_str(user),
                             format_arg_str(device), format_arg_str(address));
    const str old = tbl_recs.get(recording_row, col::recs::l).trim(str(" \t\r\n"));
    str list;
    if (old.length() >= 2 && old.at(0) == '[' && old.at(old.length() - 1) == ']') {
        const str inner = old.substr(1, old.length() - 2).trim(str(" \t\r\n"));
        list = str("[") + inner + str(inner.is_empty() ? "" : ",") + entry + str("]");
    } else {
        list = str("[") + entry + str("]");
    }
    tbl_recs.set(recording_row, col::recs::l, list, true);
}
