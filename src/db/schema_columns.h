#pragma once
// The name constants of every column of every table: col::<table>::<column>,
// for example col::domains::name or col::cdr::t0. A name that stands in
// several tables has one constant per table. Built before start-up from the
// schema (schema_tables.inc); code passes these to the table operations
// instead of building names of its own.
#include "core/str.h"

#define TABLE(t, kind, flags, setting)
#define COL(t, id, text, flags) \
    namespace col::t {          \
    extern const str id;        \
    }
#define END(t)
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END
