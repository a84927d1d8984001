#pragma once
// The table schema: the one place that names every table of the system.
//
// Every table is a process-wide object with static lifetime, tbl_<name> (a
// table or a large_table), declared with its columns and flags and brought
// into service by init_tables at start-up, in catalogue order. Code refers
// to a table through its object and to its columns through the constants of
// db/schema_columns.h; the name lookups below serve generic callers (script
// host, SOAP, REST, templates, tenant export).
//
// The table and column list is data: db/schema_tables.inc.
#include <cstdint>

#include "core/str.h"

class table;
class large_table;

// Table flags of the catalogue.
enum schema_table_flag : int {
    schema_not_persistent = 1,   // rows live in memory only
    schema_no_auto_create = 2,   // a write to a missing row does not create it
    schema_tlvb = 4,             // binary row files
    schema_generic = 8,          // is_generic_table
    schema_statistics = 16,      // is_statistics_table
    schema_soft_state = 32,      // row files saved without waiting for the disk
    schema_lazy_confirm = 64,    // large table: set_lazy_confirm (call records)
};

enum schema_column_flag : uint8_t {
    schema_col_plain = 0,
    schema_col_idx = 1,
    schema_col_enc = 2,
    schema_col_idx_enc = 3,
    schema_col_mem = 4,   // means nothing after a restart; kept in memory
};

enum class schema_kind : uint8_t { memory, large };

struct schema_column {
    const str* name;
    uint8_t flags;  // schema_column_flag
};

struct schema_table {
    const str* name;
    schema_kind kind;
    table* memory;        // null for a large table
    large_table* large;   // null for an in-memory table
    int flags;            // schema_table_flag
    int setting;          // system setting that can make it persistent, or 0
    const schema_column* columns;
    int column_count;
};

#define PBX_SCHEMA_CLASS_memory table
#define PBX_SCHEMA_CLASS_large large_table
#define TABLE(t, kind, flags, setting)               \
    extern PBX_SCHEMA_CLASS_##kind tbl_##t;           \
    namespace tname {                                 \
    extern const str t;                               \
    }
#define COL(t, id, text, flags)
#define END(t)
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END

// Values that other subsystems compare cells against: extensions.euse,
// trunks.type and cobjs.priority.
namespace val {
extern const str euse_class, euse_mailbox, euse_teams, euse_noreg, euse_hotel, euse_resident, euse_app;
extern const str trunk_gateway, trunk_proxy, trunk_register, trunk_wrtc, trunk_options;
extern const str priority_911;
}  // namespace val

// The catalogue in declaration order.
const schema_table* schema_catalogue(int& count);

// Declares every table and brings it into service: flags, columns, then
// load (in-memory) or open (large). Once, at start-up, after the system
// settings are loaded (the cell cipher's key and settings 319 and 320 come
// from them). Damaged files are handled, and logged, by load and open.
void init_tables();

// Deletes every row, and its file, of the tables that a configuration
// restore replaces (tenants, accounts and everything that names an account
// row, call state and records), and drops every pending call-object
// callback. Columns, names and flags stay.
void clear_all_tables();

// Writes again the rows of every table whose last save could not write
// their files (table::save_unsaved_rows, large_table::save_unsaved_rows).
// The number of rows still waiting.
int save_unsaved_rows_of_all_tables();

// The in-memory table of that name, or an empty fallback table (with the
// log line "Table %s not found"). Never null. Names compare byte for byte.
table* table_by_name(const str& name);
// The large table of that name, or an empty fallback large table. Never
// null.
large_table* large_table_by_name(const str& name);
// Whether generic callers may reach the table through table_by_name, and
// the statistics tables they reach through large_table_by_name.
bool is_generic_table(const str& name);
bool is_statistics_table(const str& name);
