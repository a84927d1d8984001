#include "web/rest/admin/unsaved_change.h"

#include <cerrno>

#include "web/http/http_response.h"
#include "web/rest/admin/admin_answers.h"

void answer_unsaved(tcp_connection& c, int domain, const write_result& result)
{
    log_rest_refusal(domain, result.logged());
    if (result.cause == ENOSPC || result.cause == EDQUOT)
        http_send_response_nocache(c, 507, str("Insufficient Storage"), str("text/plain"), result.reason);
    else
        http_send_response_nocache(c, 500, str("Internal Server Error"), str("text/plain"), result.reason);
}

bool unsaved_change_watch::answer_if_unsaved(tcp_connection& c, int domain) const
{
    write_result result;
    if (!watch.unsaved(result))
        return false;
    answer_unsaved(c, domain, result);
    return true;
}
