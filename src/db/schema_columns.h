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
