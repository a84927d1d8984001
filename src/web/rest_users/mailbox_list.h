#pragma once
// rest/user/A/messages: the counts of a user's mailbox or one page of its
// messages, newest row first, in the first ("api" below 2) or second
// answer form; POST has one message mailed to the user. Main thread,
// ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

// Entries per page at most; a larger "size" reads as this.
constexpr int message_page_limit = 1000;

// The page's answer ("page" and "size" as the query gave them).
str message_page_json(int account, int domain, const str& page, const str& size, bool second_form);

void rest_user_messages(tcp_connection& connection, int account, const str& method, const str& body,
                        const str& query);
