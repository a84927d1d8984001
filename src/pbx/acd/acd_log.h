#pragma once
// Logging of the queues: lines about a call read "Call %d: [ACD %s] %s",
// other lines "[ACD %s] %s", facility "APP", to the global log and the log
// of the queue's domain, each after its own level check. The text is
// formatted only when one of them takes the line.
#include "core/format.h"
#include "core/log.h"

bool acd_log_wanted(int level, int domain);

// Inside an acd_call method.
#define ACD_CALL_LOG(level, ...)                           \
    do {                                                   \
        if (acd_log_wanted((level), domain_id))            \
            log_line((level), format(__VA_ARGS__));        \
    } while (0)

// For a queue without a call.
#define ACD_LOG(acd, level, ...)                                                   \
    do {                                                                           \
        if (acd_log_wanted((level), get_account_domain(acd)))                      \
            acd_log_line((acd), (level), format(__VA_ARGS__));                     \
    } while (0)
