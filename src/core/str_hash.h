#pragma once
// Hash of a str's bytes (FNV-1a), for hash maps keyed by str where the order
// of the keys is never used. Reads the bytes as comparing does: without
// pinning the block and without a lock (core/str.h).
#include <cstddef>

#include "core/str.h"

struct str_hash {
    size_t operator()(const str& s) const;  // core/str.cpp
};
