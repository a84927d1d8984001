#pragma once
// The name constants of every column of every table: col::<table>::<column>,
// for example col::domains::name or col::cdr::t0. A name that stands in
// several tables has one constant per table. Built before start-up from the
// schema (schema_tables.inc); code passes these to the table operations
// instead of building names of its own.
//
// The constants are references into one array of names that db/schema.cpp
// fills in a loop from a table of literals at static initialisation: one
// object per name, each with its own initialiser, takes the compiler
// minutes. The references are constant expressions, so the catalogue takes
// their addresses at compile time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/str.h"

// The position of each column name in schema_column_names::names, in
// schema order: <table>_<column>. Two pairs that spell the same would not
// compile.
namespace schema_column_index {
enum : int {
#define TABLE(t, kind, flags, setting)
#define COL(t, id, text, flags) t##_##id,
#define END(t)
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END
    count
};
}  // namespace schema_column_index

struct schema_column_names {
    schema_column_names();
    str names[schema_column_index::count];
};
extern const schema_column_names schema_column_name_store;

#define TABLE(t, kind, flags, setting)
#define COL(t, id, text, flags)                                    \
    namespace col::t {                                             \
    inline constexpr const str& id =                               \
        schema_column_name_store.names[schema_column_index::t##_##id]; \
    }
#define END(t)
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END

// The position of a name constant in schema_column_name_store, -1 for any
// other str (null included). The store's names live and stay unchanged for
// the whole run, so the address of one stands for its text.
inline int schema_column_position(const str* name)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(name);
    const uintptr_t base = reinterpret_cast<uintptr_t>(&schema_column_name_store.names[0]);
    if (at < base || at - base >= sizeof(schema_column_name_store.names) || (at - base) % sizeof(str) != 0)
        return -1;
    return int((at - base) / sizeof(str));
}

// The column numbers of a table by the name constants it was declared
// with: nearly every cell access names its column by the constant, and its
// position in the store finds the number without hashing or comparing the
// text. A table's constants are neighbours in the store, so the numbers
// take one short vector.
class schema_column_slots {
public:
    // Records that the table knows name as column number; a name that is
    // not a constant is ignored.
    void remember(const str& name, int number)
    {
        const int position = schema_column_position(&name);
        if (position < 0)
            return;
        if (numbers.empty()) {
            first = position;
        } else if (position < first) {
            numbers.insert(numbers.begin(), size_t(first - position), -1);
            first = position;
        }
        if (size_t(position - first) >= numbers.size())
            numbers.resize(size_t(position - first) + 1, -1);
        numbers[size_t(position - first)] = number;
    }
    // The number of the column declared with the constant at this position
    // of the store (str_key::name_place); -1 for any other position, -1
    // included (the caller then looks the text up).
    int find_at(int position) const
    {
        if (position < first || size_t(position - first) >= numbers.size())
            return -1;
        return numbers[size_t(position - first)];
    }

private:
    int first = 0;
    std::vector<int> numbers;
};
