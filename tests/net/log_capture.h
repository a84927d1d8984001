#pragma once
// Log capture for the network tests: logging on at every level, records
// kept in memory and searched by text.
#include <string>
#include <vector>

// Turns logging on with every facility at level 9 and clears the records.
void start_log_capture();
// Logging off again, records cleared.
void stop_log_capture();
// The texts of the records kept so far, oldest first.
std::vector<std::string> captured_log();
// Whether some record's text equals the text, or starts with it when
// prefix is set.
bool log_has(const std::string& text, bool prefix = false);

struct log_capture_scope {
    log_capture_scope() { start_log_capture(); }
    ~log_capture_scope() { stop_log_capture(); }
};
