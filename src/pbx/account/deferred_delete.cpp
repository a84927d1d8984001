#include "pbx/account/deferred_delete.h"

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "db/resultset.h"
#include "db/decimal_key.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "server/media_file_commands.h"

namespace {

// The context whose files outlive a restart: start-up leaves them on disk.
const str record_context("record");

// The name is read back from a row file that anyone with access to the
// table folder could have edited, so it is checked before it names a file
// to delete.
void request_deletion(int row)
{
    namespace c = col::wipers;
    const str name = tbl_wipers.get(row, c::name);
    if (!path_is_confined(name)) {
        PBX_LOG(fac_media, 2, "Wipe: file name %s refused: the name leaves the working directory",
                format_arg_str(name));
        return;
    }
    // A file that is already gone is asked for all the same: the media-file
    // thread also drops it from its cache.
    delete_media_file(tbl_wipers.get(row, c::domain).to_int(), name, false);
}

}  // namespace

void add_file_wiper(int domain, const str& context, const str& file_name)
{
    namespace c = col::wipers;
    int row = tbl_wipers.find_first(c::name, file_name);
    if (row <= 0) {
        row = tbl_wipers.new_row(false);
        if (row <= 0)
            return;
        tbl_wipers.set(row, c::domain, str(domain, 0), save::later);
        tbl_wipers.set(row, c::name, file_name, save::later);
    }
    // One write with the context last, so a new row reaches its file whole.
    tbl_wipers.set(row, c::context, context, save::now);
}

void wipe_context_files(const str& context)
{
    const resultset rows = tbl_wipers.find_all(col::wipers::context, context);
    for (int row : rows) {
        request_deletion(row);
        tbl_wipers.delete_row(row);
    }
}

void wipe_domain_files(int domain)
{
    const resultset rows = tbl_wipers.find_all(col::wipers::domain, decimal_key(domain));
    for (int row : rows) {
        request_deletion(row);
        tbl_wipers.delete_row(row);
    }
}

void wipe_pending_files()
{
    for (int row : tbl_wipers.all_rows())
        if (tbl_wipers.get(row, col::wipers::context) != record_context)
            request_deletion(row);
    tbl_wipers.clear();
}
