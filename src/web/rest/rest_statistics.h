#pragma once
// Two small services of the REST router: the count of requests per path
// with its occasional report of the ten most requested paths, and the
// answer to a browser's CORS preflight; and the REST API's member of the
// memory report.
//
// Main thread, ctrl_run_mutex held; the counts need no lock of their own.
#include <cstdint>
#include <map>

#include "core/str.h"

class tcp_connection;

// Requests per path since the last report, and their number.
extern std::map<str, int32_t>& rest_path_counts;
extern int32_t rest_request_count;

// Counts the request; at every 10000th request, or once 1000 paths are
// counted, logs "Top %d REST out of %d requests" (WEBSERVER, level 3) with
// the most requested paths, the most frequent last, and starts again.
void count_rest_request(const str& path);
// The ten most requested paths of the counts as "%d: %s" lines, the
// smallest count first; of equal counts those first in path order win.
str top_rest_paths(const std::map<str, int32_t>& counts);
// "200 Ok" with the CORS lines for the Origin the connection's live
// session recorded; "403 Forbidden" without such a session.
void answer_cors_preflight(tcp_connection& connection);
// The memory report's "api": the sizes of the REST API's process-wide
// maps that are not empty, as a JSON object ("{}" when all are).
str rest_status_counters();
