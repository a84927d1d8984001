#pragma once
// The one way TLS code logs a formatted line: the level is tested before the
// arguments are formatted.
#include "core/format.h"
#include "core/log.h"

#define TLS_LOG(conn, level, ...)                          \
    do {                                                   \
        if ((conn).log_enabled(level))                     \
            (conn).log((level), format(__VA_ARGS__));      \
    } while (0)
