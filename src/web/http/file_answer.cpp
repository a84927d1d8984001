// A stored file as an answer; see file_answer.h.
#include "web/http/file_answer.h"

#include "core/file.h"
#include "pbx/locale/date_formats.h"
#include "web/http/http_response.h"

bool http_send_file(tcp_connection& c, const str& file_name, const str& content_type)
{
    if (!file_exists(file_name))
        return false;
    const str content = read_file(file_name, true);
    if (content.is_empty())
        return false;
    http_send_ok_response(c, content, content_type, format_gmt_month_date(file_mtime(file_name)), true);
    return true;
}
