#pragma once
// A call record as one BSON document inserted into a MongoDB collection:
// the record with its leg, interval and recording rows (the same rows as
// its JSON body), times as date-times, each list ordered by time. Control
// half, ctrl_run_mutex held.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/str.h"

// Sends the "insert" command of the record to host:port, database and
// collection; the host is an address literal.
void cdr_store_mongodb(int domain, int cdr_row, const str& host, int port, const str& database,
                       const str& collection);
// The body of the "dtmf" array of a DTMF history ("key:time key:time").
str cdr_dtmf_bson(const str& history);
// The elements joined in the order of the list (already ordered by time).
str bson_join_sorted(const std::vector<std::pair<time_ms, str>>& elements);
// The insert command document of the record (what cdr_store_mongodb sends).
str cdr_mongodb_command(int domain, int cdr_row, const str& collection, const str& local_address);
