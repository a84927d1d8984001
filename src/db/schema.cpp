// The table objects, the name constants and the catalogue, all made from
// schema_tables.inc; start-up declaration, bulk emptying and the lookups.
//
// Everything here is built at static initialisation and never destroyed
// while the process runs. init_tables runs once in the main thread before
// any other thread exists; clear_all_tables runs in the control half under
// ctrl_run_mutex; the lookups only read objects that never change and may
// be called from any control-half thread.
#include "db/schema.h"

#include <iterator>

#include "core/format.h"
#include "core/log.h"
#include "db/large_table.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "core/hooks.h"

// ---- name constants and table objects ----

#define TABLE(t, kind, flags, setting) \
    namespace tname {                  \
    const str t(#t);                   \
    }
#define COL(t, id, text, flags)
#define END(t)
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END

namespace {

constexpr const char* column_texts[] = {
#define TABLE(t, kind, flags, setting)
#define COL(t, id, text, flags) text,
#define END(t)
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END
};
static_assert(std::size(column_texts) == schema_column_index::count);

}  // namespace

schema_column_names::schema_column_names()
{
    for (int i = 0; i < schema_column_index::count; i++)
        names[i] = str(column_texts[i]);
    str_key_register_names(names, schema_column_index::count);
}

const schema_column_names schema_column_name_store;

#define PBX_SCHEMA_OBJECT_memory(t, flags) table tbl_##t(((flags) & schema_not_persistent) == 0);
#define PBX_SCHEMA_OBJECT_large(t, flags) large_table tbl_##t;
#define TABLE(t, kind, flags, setting) PBX_SCHEMA_OBJECT_##kind(t, flags)
#define COL(t, id, text, flags)
#define END(t)
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END

namespace val {
const str euse_class("class");
const str euse_mailbox("mailbox");
const str euse_teams("teams");
const str euse_noreg("noreg");
const str euse_hotel("hotel");
const str euse_resident("resident");
const str euse_app("app");
const str trunk_gateway("gateway");
const str trunk_proxy("proxy");
const str trunk_register("register");
const str trunk_wrtc("wrtc");
const str trunk_options("options");
const str priority_911("911");
}  // namespace val

namespace {

// Given for every name the lookups do not answer. Never named, never loaded,
// no columns: every read gives the empty answer, and without a name the
// fallback table writes no file.
table fallback_table(true);
large_table fallback_large_table;

// ---- the catalogue ----

#define TABLE(t, kind, flags, setting) const schema_column t##_columns[] = {
#define COL(t, id, text, flags) {&col::t::id, schema_col_##flags},
#define END(t) };
#include "db/schema_tables.inc"
#undef TABLE
#undef COL
#undef END

#define PBX_SCHEMA_MEMORY_memory(t) &tbl_##t
#define PBX_SCHEMA_MEMORY_large(t) nullptr
#define PBX_SCHEMA_LARGE_memory(t) nullptr
#define PBX_SCHEMA_LARGE_large(t) &tbl_##t
#define TABLE(t, kind, flags, setting)                                                                   \
    {&tname::t,     schema_kind::kind, PBX_SCHEMA_MEMORY_##kind(t), PBX_SCHEMA_LARGE_##kind(t), (flags), \
     (setting),     t##_columns,       int(std::size(t##_columns))},
#define COL(t, id, text, flags)
#define END(t)
const schema_table catalogue[] = {
#include "db/schema_tables.inc"
};
#undef TABLE
#undef COL
#undef END

constexpr int catalogue_size = int(std::size(catalogue));

void declare_memory_table(const schema_table& entry)
{
    table& t = *entry.memory;
    if (entry.flags & schema_no_auto_create)
        t.disable_auto_create();
    if (entry.setting > 0)
        t.set_persistent(hooks::read_setting(entry.setting) == true_str);
    if (entry.flags & schema_tlvb)
        t.use_tlvb();
    if (entry.flags & schema_soft_state)
        t.use_soft_saves();
    for (int c = 0; c < entry.column_count; c++) {
        const schema_column& column = entry.columns[c];
        t.add_column(*column.name, column.flags & schema_col_idx, column.flags & schema_col_enc);
        if (column.flags & schema_col_mem)
            t.keep_in_memory(*column.name);
    }
    t.load(*entry.name);
}

void declare_large_table(const schema_table& entry)
{
    large_table& t = *entry.large;
    for (int c = 0; c < entry.column_count; c++) {
        const schema_column& column = entry.columns[c];
        t.add_column(*column.name, column.flags & schema_col_idx);
    }
    t.set_lazy_confirm(entry.flags & schema_lazy_confirm);
    t.open(*entry.name);
}

const schema_table* find_entry(const str& name)
{
    for (const schema_table& entry : catalogue)
        if (entry.name->equals(name))
            return &entry;
    return nullptr;
}

}  // namespace

const schema_table* schema_catalogue(int& count)
{
    count = catalogue_size;
    return catalogue;
}

void init_tables()
{
    for (const schema_table& entry : catalogue) {
        switch (entry.kind) {
        case schema_kind::memory:
            declare_memory_table(entry);
            break;
        case schema_kind::large:
            declare_large_table(entry);
            break;
        default:
            PBX_LOG(fac_general, 0, "Table %s has an unknown kind", format_arg_str(*entry.name));
            break;
        }
    }
}

void clear_all_tables()
{
    // Besides tenants, accounts and call state, every table whose rows name
    // an account row is emptied: row numbers start again at 1, and old
    // tokens, phones, groups, push registrations or legs must not attach to
    // the new accounts that get those numbers.
    table* const accounts[] = {&tbl_domains,       &tbl_domain_alias, &tbl_users,         &tbl_user_alias,
                               &tbl_extensions,    &tbl_apptokens,    &tbl_macs,          &tbl_cells,
                               &tbl_groups,        &tbl_group_members, &tbl_group_access, &tbl_group_permissions,
                               &tbl_fcmregs,       &tbl_images,       &tbl_syncedcontacts};
    for (table* t : accounts)
        t->clear();
    tbl_login.clear();
    tbl_extlog.clear();
    table* const applications[] = {&tbl_attendants,    &tbl_autocallback, &tbl_callingcards, &tbl_hunts,
                                   &tbl_hoots,         &tbl_srvflags,     &tbl_ivrnodes,     &tbl_acds,
                                   &tbl_conferences,   &tbl_orbits,       &tbl_schedules,    &tbl_wipers,
                                   &tbl_registrations, &tbl_regidx,       &tbl_dial_plan,    &tbl_dial_plan_entry,
                                   &tbl_cobjs,         &tbl_legs};
    for (table* t : applications)
        t->clear();
    hooks::tables_cleared();
    large_table* const records[] = {&tbl_cdr,    &tbl_cdri,   &tbl_gstatm, &tbl_astatm, &tbl_gstatw,
                                    &tbl_astatw, &tbl_gstatd, &tbl_astatd, &tbl_gstath, &tbl_astath,
                                    &tbl_cdrt,   &tbl_cdre,   &tbl_recs};
    for (large_table* t : records)
        t->clear();
    tbl_adrbook.clear();
    tbl_chat.clear();
    table* const system[] = {&tbl_messages,   &tbl_trunks,   &tbl_colines,  &tbl_mohs,
                             &tbl_pnp_parms,  &tbl_accesslist, &tbl_webpages, &tbl_certificates};
    for (table* t : system)
        t->clear();
    tbl_outbounds.clear();
}

int save_unsaved_rows_of_all_tables()
{
    int waiting = 0;
    int count = 0;
    const schema_table* catalogue = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        if (catalogue[i].memory)
            waiting += catalogue[i].memory->save_unsaved_rows();
        else if (catalogue[i].large && catalogue[i].large->unsaved_row_count() > 0)
            waiting += catalogue[i].large->save_unsaved_rows();
    }
    return waiting;
}

table* table_by_name(const str& name)
{
    const schema_table* entry = find_entry(name);
    if (entry && entry->memory)
        return entry->memory;
    PBX_LOG(fac_general, 0, "Table %s not found", format_arg_str(name));
    return &fallback_table;
}

large_table* large_table_by_name(const str& name)
{
    const schema_table* entry = find_entry(name);
    return entry && entry->large ? entry->large : &fallback_large_table;
}

bool is_generic_table(const str& name)
{
    const schema_table* entry = find_entry(name);
    return entry && (entry->flags & schema_generic);
}

bool is_statistics_table(const str& name)
{
    const schema_table* entry = find_entry(name);
    return entry && (entry->flags & schema_statistics);
}
