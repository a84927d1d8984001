#include "web/rest/admin/unsaved_change.h"

#include <cerrno>

#include "core/file.h"
#include "core/format.h"
#include "db/table.h"
#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"

unsaved_change_watch::unsaved_change_watch() : failures_before(row_save_failures()) {}

bool unsaved_change_watch::answer_if_unsaved(tcp_connection& c, int domain) const
{
    if (row_save_failures() == failures_before)
        return false;
    const int cause = write_error();
    const str reason = format("the change could not be written to disk (%s); it is kept in memory and written "
                              "once the disk takes it",
                              format_arg_str(write_error_reason()));
    log_rest_refusal(domain, reason);
    if (cause == ENOSPC || cause == EDQUOT)
        http_send_response_nocache(c, 507, str("Insufficient Storage"), str("text/plain"), reason);
    else
        http_send_response_nocache(c, 500, str("Internal Server Error"), str("text/plain"), reason);
    return true;
}
