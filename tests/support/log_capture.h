#pragma once
// Log capture for tests: logging on at every level, records kept in memory
// and searched by text.
#include <string>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"

// Turns logging on with every facility at level 9 and clears the records;
// stop_log_capture turns it off again and clears them; captured_log gives
// the texts kept so far, oldest first; log_has says whether some record's
// text equals the text, or starts with it when prefix is set.

inline void start_log_capture()
{
    set_log_console(false);
    logging_active = true;
    for (int f = 0; f < log_facility_count; f++)
        set_log_level(f, str("9"));
    set_log_length(-1);
    clear_log();
    global_log.last_text = str();
    global_log.repeat_count = 0;
    log_writer_queue.clear();
}

inline void stop_log_capture()
{
    clear_log();
    global_log.last_text = str();
    global_log.repeat_count = 0;
    log_writer_queue.clear();
    logging_active = false;
}

inline std::vector<std::string> captured_log()
{
    std::vector<std::string> texts;
    log_mutex.lock("captured_log", 1);
    for (const log_entry& e : global_log.records)
        texts.emplace_back(e.text.data(), static_cast<size_t>(e.text.length()));
    log_mutex.unlock("captured_log", 1);
    return texts;
}

inline bool log_has(const std::string& text, bool prefix = false)
{
    for (const std::string& t : captured_log()) {
        if (t == text || (prefix && t.compare(0, text.size(), text) == 0))
            return true;
    }
    return false;
}

struct log_capture_scope {
    log_capture_scope() { start_log_capture(); }
    ~log_capture_scope() { stop_log_capture(); }
};
