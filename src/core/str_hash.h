#pragma once
// Hash of a str's bytes (FNV-1a), for hash maps keyed by str where the order
// of the keys is never used. Reads the bytes through at(), so the block is
// not pinned (core/str.h); takes no lock.
#include <cstddef>
#include <cstdint>

#include "core/str.h"

struct str_hash {
    size_t operator()(const str& s) const
    {
        uint64_t h = 1469598103934665603ull;
        for (int i = 0, n = s.length(); i < n; i++) {
            h ^= s.at(i);
            h *= 1099511628211ull;
        }
        return size_t(h);
    }
};
