#pragma once
// A list that keeps only its latest entries: what a placeholder records of
// its calls (for tests and reports) must not grow for the life of a
// long-running server.
#include <cstddef>
#include <vector>

constexpr size_t recent_list_limit = 64;

// Makes room for one more entry: at the limit, the older half goes.
template <class T>
void keep_recent(std::vector<T>& list)
{
    if (list.size() >= recent_list_limit)
        list.erase(list.begin(), list.begin() + recent_list_limit / 2);
}
