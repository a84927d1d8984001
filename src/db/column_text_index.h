#pragma once
// A table's column numbers by the text of their names, for the names that
// come as text (a literal, a name from a request) rather than as a name
// constant of the schema. Open addressing over one array whose slots hold
// a short name's bytes themselves: a look-up reads one slot, where a hash
// map reads its bucket, its node and the node's text, each a cache miss on
// the call road, which looks names up between packets with the caches gone
// cold. A name too long for a slot is kept apart and searched in turn.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "core/str.h"
#include "core/str_hash.h"

class column_text_index {
public:
    // Records name as column number; a name recorded before keeps its
    // number.
    void add(str_key name, int number)
    {
        if (find(name) >= 0)
            return;
        if (name.length() > slot_text_bytes) {
            long_names.emplace_back(name.to_str(), number);
            return;
        }
        if (size_t(count + 1) * 2 > slots.size())
            grow();
        place(name.bytes(), name.length(), hash_of(name), number);
        count++;
    }

    // The number of the column named name, -1 when none is.
    [[gnu::noinline]] int find(str_key name) const
    {
        const int n = name.length();
        if (n > slot_text_bytes) {
            for (const auto& [text, number] : long_names)
                if (name.equals(text))
                    return number;
            return -1;
        }
        if (slots.empty())
            return -1;
        const uint32_t hash = hash_of(name);
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const slot& s = slots[i];
            if (s.column < 0)
                return -1;
            if (s.hash == hash && s.length == n && std::memcmp(s.text, name.bytes(), size_t(n)) == 0)
                return s.column;
        }
    }

private:
    static constexpr int slot_text_bytes = 23;
    struct slot {
        uint32_t hash = 0;
        int32_t column = -1;   // -1: the slot is free
        uint8_t length = 0;
        char text[slot_text_bytes] = {};
    };
    static_assert(sizeof(slot) == 32, "a slot is half a cache line");

    static uint32_t hash_of(str_key name) { return uint32_t(str_hash_bytes(name.bytes(), name.length())); }

    void place(const unsigned char* bytes, int n, uint32_t hash, int number)
    {
        const size_t mask = slots.size() - 1;
        size_t i = hash & mask;
        while (slots[i].column >= 0)
            i = (i + 1) & mask;
        slot& s = slots[i];
        s.hash = hash;
        s.column = number;
        s.length = uint8_t(n);
        std::memcpy(s.text, bytes, size_t(n));
    }

    void grow()
    {
        std::vector<slot> old = std::move(slots);
        slots.assign(old.empty() ? 16 : old.size() * 2, slot());
        for (const slot& s : old)
            if (s.column >= 0)
                place(reinterpret_cast<const unsigned char*>(s.text), s.length, s.hash, s.column);
    }

    std::vector<slot> slots;   // a power of two, at most half taken
    int count = 0;
    std::vector<std::pair<str, int>> long_names;
};
