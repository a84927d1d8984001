#pragma once
// rest/page/A/playback: the page messages of a paging account, and an
// announcement over it, spoken from texts in a language or played from an
// uploaded recording. Main thread, ctrl_run_mutex held.
#include "core/str.h"

class tcp_connection;

void rest_page_playback(tcp_connection& connection, int account, const str& method, const str& body,
                        const str& query);
