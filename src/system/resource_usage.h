#pragma once
// resource_usage_scope: a named piece of work whose memory growth and
// running time are logged when they exceed the thresholds ("--log-memory",
// "--log-time", or the administration interface). With the log-location
// flag on, entering a scope names it in "reboot.txt", so that the next start
// can tell where a crashed process was.
//
// A scope belongs to the thread that made it. The thresholds, the flags, the
// last location and the per-location map are process-wide without a lock of
// their own: they are set at start-up or by the control half, and a racing
// reader sees either value; memory_by_location_json runs under
// ctrl_run_mutex.
#include <cstdint>

#include "core/clock.h"
#include "core/str.h"

extern int64_t usage_memory_threshold;   // bytes; 0 = off
extern int32_t usage_time_threshold;     // ms; 0 = off
extern bool usage_write_location;        // name each scope in "reboot.txt"
extern bool usage_by_location;           // per-location accounting; never off again
// The location of the scope entered last (read by the script host); a
// constant text, so no copy is made on entry.
extern const char* usage_last_location;

// The bytes the pools hold from the system now.
int64_t pool_allocated_bytes();

// Whether any scope has something to measure: a threshold, the location
// file or the per-location accounting.
inline bool usage_is_watched()
{
    return usage_memory_threshold > 0 || usage_time_threshold > 0 || usage_write_location || usage_by_location;
}

class resource_usage_scope {
public:
    // location: a constant text (a string literal). Every event and packet
    // passes a scope, and mostly nothing is measured: the scope then only
    // names its location.
    explicit resource_usage_scope(const char* location) : location(location)
    {
        usage_last_location = location;
        if (usage_is_watched())
            enter();
    }
    resource_usage_scope(const char* location, const str& detail);
    ~resource_usage_scope()
    {
        if (watched)
            leave();
    }
    resource_usage_scope(const resource_usage_scope&) = delete;
    resource_usage_scope& operator=(const resource_usage_scope&) = delete;

private:
    void enter();
    void leave();

    const char* location;   // a constant text; outlives the scope
    // Kept only while something is measured: the log lines are its sole
    // reader.
    str detail;
    int64_t bytes_at_entry = 0;
    time_ns start;
    // Whether entry was measured; a scope entered while nothing was
    // measured is not accounted when the measuring starts before it ends.
    bool watched = false;
};

// The detail as logged: "(%d bytes)" above 4096 bytes, the text itself when
// every byte is 7, 10, 13 or 32..127, else lower-case hexadecimal.
str printable_detail(const str& text);
// {"location":delta,...} in location order; "{}" while accounting is off.
str memory_by_location_json();
