#pragma once
// Logging from inside a call_handler method: the line goes through
// call_handler::log_text (the call number and the attendant or "Call
// Handler" tag) to the global log and to the domain's log, each after its
// own check, and is formatted only when one of them takes it.
#include "core/format.h"
#include "core/log.h"

#define HANDLER_LOG(level, ...)                                                                   \
    do {                                                                                          \
        const int handler_log_d_ = domain;                                                        \
        const bool handler_log_g_ = is_log_enabled(fac_app, (level));                            \
        const bool handler_log_l_ = handler_log_d_ > 0 && is_domain_log_enabled(fac_app, (level), handler_log_d_); \
        if (handler_log_g_ || handler_log_l_) {                                                   \
            const str handler_log_t_ = log_text(format(__VA_ARGS__));                             \
            if (handler_log_g_)                                                                   \
                log_add_message_global(fac_app, (level), handler_log_d_, handler_log_t_, str());  \
            if (handler_log_l_)                                                                   \
                log_add_message_domain(fac_app, (level), handler_log_d_, handler_log_t_, str());  \
        }                                                                                         \
    } while (0)
