// Placeholder; see page_notices.h and SEAMS.md.
#include "pbx/paging/page_notices.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/mailbox/message_store.h"
#include "pbx/paging/hoot_call.h"

std::vector<str> page_notices_seam;

void notify_page_start(const hoot_call& page)
{
    page_notices_seam.push_back(format("start %d", format_arg_int(page.call)));
}

void send_page_email(const hoot_call& page, bool end)
{
    page_notices_seam.push_back(format("%s %d", format_arg_cstr(end ? "email-end" : "email"), format_arg_int(page.call)));
}

void send_page_failure_email(int, int message)
{
    page_notices_seam.push_back(format("failure %d", format_arg_int(message)));
    // The message goes even without its notice: left queued, it would be
    // tried again at once when its playback call ends.
    if (message > 0 && tbl_messages.row_exists(message))
        delete_message(message);
}
