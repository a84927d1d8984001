#pragma once
// The global log as plain texts, for tests that check what was logged.
#include <string>
#include <vector>

#include "core/log.h"
#include "core/str.h"

inline std::string to_std(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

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
