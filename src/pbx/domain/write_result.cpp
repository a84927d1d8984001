#include "pbx/domain/write_result.h"

#include "core/file.h"
#include "core/format.h"
#include "db/table.h"

write_result write_result::made(int id)
{
    write_result r;
    r.id = id;
    return r;
}

write_result write_result::refusal(const str& reason)
{
    write_result r;
    r.outcome = write_outcome::refused;
    r.reason = reason;
    return r;
}

write_result write_result::over_limit(const str& reason)
{
    write_result r;
    r.outcome = write_outcome::limit_reached;
    r.reason = reason;
    return r;
}

row_write_watch::row_write_watch() : failures_before(row_save_failures()) {}

bool row_write_watch::unsaved(write_result& out) const
{
    if (row_save_failures() == failures_before)
        return false;
    out.outcome = write_outcome::unsaved;
    out.cause = write_error();
    out.reason = format("the change could not be written to disk (%s); it is kept in memory and written once the "
                        "disk takes it",
                        format_arg_str(write_error_reason()));
    out.log_text = str();
    return true;
}
