#pragma once
// The global log as plain texts, for tests that check what was logged.
#include <string>
#include <vector>

#include "core/log.h"
#include "core/str.h"
#include "support/std_text.h"

// The texts of the global log's records, oldest first.
inline std::vector<std::string> log_texts()
{
    std::vector<std::string> out;
    for (const log_entry& e : global_log.records)
        out.push_back(to_std(e.text));
    return out;
}

inline bool log_contains(const std::string& text)
{
    for (const std::string& t : log_texts())
        if (t == text)
            return true;
    return false;
}
