// The schema: the catalogue of 70 tables with their column, index and
// encrypted counts, start-up on an empty folder, the name lookups, the
// persistence settings of cobjs and legs, and the bulk emptying.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/log.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "db_fixture.h"
#include "large_table_fixture.h"
#include "system/registry.h"
#include "system/threads.h"

namespace {

struct catalogue_row {
    int number;
    const char* name;
    bool large;
    int columns;
    int indexed;
    int encrypted;
};

// The catalogue as the system's documentation gives it, except that the
// secrets it keeps in clear (sms_password, google_client_secret, the password
// histories, app and push tokens, schedule and service-flag PINs) are stored
// encrypted like the other passwords.
const catalogue_row expected[] = {
    {1, "domains", false, 271, 6, 21},
    {2, "domain_alias", false, 2, 2, 0},
    {3, "users", false, 44, 7, 11},
    {4, "user_alias", false, 9, 5, 0},
    {5, "groups", false, 5, 2, 0},
    {6, "group_members", false, 3, 2, 0},
    {7, "group_access", false, 2, 2, 0},
    {8, "group_permissions", false, 2, 2, 0},
    {9, "admins", false, 6, 2, 1},
    {10, "extensions", false, 185, 3, 11},
    {11, "apptokens", false, 3, 2, 1},
    {12, "emails", true, 7, 1, 0},
    {13, "extlog", true, 5, 1, 0},
    {14, "login", true, 5, 2, 0},
    {15, "weblogin", true, 8, 2, 0},
    {16, "macs", false, 12, 4, 2},
    {17, "btmpl", false, 5, 1, 0},
    {18, "cells", false, 3, 2, 0},
    {19, "attendants", false, 84, 0, 0},
    {20, "autocallback", false, 5, 0, 0},
    {21, "callingcards", false, 7, 0, 0},
    {22, "hunts", false, 29, 0, 0},
    {23, "hoots", false, 18, 0, 0},
    {24, "srvflags", false, 22, 1, 1},
    {25, "ivrnodes", false, 13, 0, 0},
    {26, "alerts", false, 1, 0, 0},
    {27, "acds", false, 135, 0, 0},
    {28, "conferences", false, 15, 2, 2},
    {29, "orbits", false, 5, 0, 0},
    {30, "schedules", false, 14, 5, 2},
    {31, "wipers", false, 4, 2, 0},
    {32, "registrations", false, 21, 7, 0},
    {33, "regidx", false, 3, 3, 0},
    {34, "fcmregs", false, 7, 4, 1},
    {35, "dial_plan", false, 7, 2, 0},
    {36, "dial_plan_entry", false, 8, 1, 0},
    {37, "cobjs", false, 54, 9, 0},
    {38, "legs", false, 50, 8, 0},
    {39, "syncedcontacts", false, 10, 5, 0},
    {40, "adrbook", false, 23, 9, 0},
    {41, "chat", true, 6, 1, 0},
    {42, "chist", true, 7, 6, 0},
    {43, "messages", false, 18, 6, 0},
    {44, "trunks", false, 90, 4, 1},
    {45, "colines", false, 11, 3, 0},
    {46, "mohs", false, 30, 1, 0},
    {47, "audiofiles", false, 4, 1, 0},
    {48, "pnp_parms", false, 4, 3, 0},
    {49, "accesslist", false, 4, 0, 0},
    {50, "webpages", false, 7, 3, 0},
    {51, "certificates", false, 4, 1, 1},
    {52, "locations", false, 13, 1, 0},
    {53, "images", false, 8, 2, 0},
    {54, "billcfg", false, 3, 0, 0},
    {55, "billdata", false, 15, 0, 0},
    {56, "billcdr", true, 8, 2, 0},
    {57, "cdrt", true, 23, 4, 0},
    {58, "cdr", true, 13, 6, 0},
    {59, "cdre", true, 23, 10, 0},
    {60, "cdri", true, 19, 5, 0},
    {61, "gstatm", true, 3, 2, 0},
    {62, "astatm", true, 4, 3, 0},
    {63, "gstatw", true, 3, 2, 0},
    {64, "astatw", true, 4, 3, 0},
    {65, "gstatd", true, 3, 2, 0},
    {66, "astatd", true, 4, 3, 0},
    {67, "gstath", true, 3, 2, 0},
    {68, "astath", true, 4, 3, 0},
    {69, "recs", true, 14, 10, 0},
    {70, "outbounds", true, 7, 3, 0},
};

// The entries of the "lookup" object of an index summary.
int lookup_entries(const str& json)
{
    std::string s = to_std(json);
    size_t open = s.find("\"lookup\":{");
    if (open == std::string::npos)
        return -1;
    std::string inner = s.substr(open + 10, s.size() - open - 12);
    if (inner.empty())
        return 0;
    int n = 1;
    for (char c : inner)
        n += c == ',';
    return n;
}

// init_tables runs once per process, on an empty folder, with
// write_legs_to_fs "true" and write_cobjs_to_fs "false".
class schema_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir = cwd;
        dir = make_scratch_dir("pbx_schema");
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ctrl_write_registry(319, str("false"), false);
        ctrl_write_registry(320, str("true"), false);
        ctrl_run_mutex.lock("schema_test", 1);
        init_tables();
        ctrl_run_mutex.unlock("schema_test", 2);
    }
    static void TearDownTestSuite()
    {
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
        remove_tree(dir);
    }
    void SetUp() override { ctrl_run_mutex.lock("schema_test", 3); }
    void TearDown() override { ctrl_run_mutex.unlock("schema_test", 4); }
    static std::string dir;
    static std::string old_dir;
};

std::string schema_test::dir;
std::string schema_test::old_dir;

int encrypted_count(const table& t)
{
    int n = 0;
    for (const str& name : t.column_names())
        n += t.is_encrypted(name);
    return n;
}

std::set<std::string> encrypted_names(const table& t)
{
    std::set<std::string> out;
    for (const str& name : t.column_names())
        if (t.is_encrypted(name))
            out.insert(to_std(name));
    return out;
}

}  // namespace

TEST_F(schema_test, every_table_has_the_catalogues_columns_indexes_and_encrypted_columns)
{
    int count = 0;
    const schema_table* entries = schema_catalogue(count);
    ASSERT_EQ(count, int(std::size(expected)));
    int columns = 0;
    for (int i = 0; i < count; i++) {
        const catalogue_row& want = expected[i];
        const schema_table& entry = entries[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(to_std(*entry.name), want.name);
        EXPECT_EQ(entry.column_count, want.columns);
        columns += entry.column_count;
        if (want.large) {
            ASSERT_EQ(entry.kind, schema_kind::large);
            large_table* t = large_table_by_name(str(want.name));
            ASSERT_EQ(t, entry.large);
            EXPECT_EQ(to_std(t->get_name()), want.name);
            EXPECT_EQ(t->column_count(), want.columns);
            EXPECT_EQ(t->indexed_count(), want.indexed);
            EXPECT_EQ(lookup_entries(t->index_json()), want.indexed);
            EXPECT_EQ(want.encrypted, 0);
            for (int c = 0; c < entry.column_count; c++)
                EXPECT_EQ(t->is_indexed(*entry.columns[c].name), (entry.columns[c].flags & schema_col_idx) != 0);
        } else {
            ASSERT_EQ(entry.kind, schema_kind::memory);
            table* t = table_by_name(str(want.name));
            ASSERT_EQ(t, entry.memory);
            EXPECT_EQ(to_std(t->get_name()), want.name);
            EXPECT_EQ(int(t->column_names().size()), want.columns);
            EXPECT_EQ(lookup_entries(t->index_json()), want.indexed);
            EXPECT_EQ(encrypted_count(*t), want.encrypted);
            for (int c = 0; c < entry.column_count; c++)
                EXPECT_EQ(t->column_index(*entry.columns[c].name), c) << to_std(*entry.columns[c].name);
        }
    }
    EXPECT_EQ(columns, 1471);
}

TEST_F(schema_test, the_columns_stored_encrypted_are_the_listed_ones)
{
    EXPECT_EQ(encrypted_names(tbl_extensions),
              (std::set<std::string>{"password", "web_pass", "web_recover", "ldap_pass", "app_pass", "mb_pin",
                                     "lync_password", "actsync_password", "crm_password", "sip_hist", "web_hist"}));
    EXPECT_EQ(encrypted_names(tbl_trunks), std::set<std::string>{"reg_pass"});
    EXPECT_EQ(encrypted_names(tbl_certificates), std::set<std::string>{"private"});
    EXPECT_EQ(encrypted_names(tbl_conferences), (std::set<std::string>{"pin", "upin"}));
    EXPECT_EQ(encrypted_names(tbl_schedules), (std::set<std::string>{"upin", "mpin"}));
    EXPECT_EQ(encrypted_names(tbl_srvflags), std::set<std::string>{"pin"});
    EXPECT_EQ(encrypted_names(tbl_apptokens), std::set<std::string>{"token"});
    EXPECT_EQ(lookup_entries(tbl_conferences.index_json()), 2);
    for (const table* t : {&tbl_attendants, &tbl_callingcards, &tbl_hunts, &tbl_hoots, &tbl_ivrnodes, &tbl_alerts,
                           &tbl_acds, &tbl_orbits})
        EXPECT_EQ(lookup_entries(t->index_json()), 0) << to_std(t->get_name());
}

TEST_F(schema_test, names_are_constants_of_the_schema)
{
    EXPECT_EQ(col::domains::name, "name");
    EXPECT_EQ(col::macs::check_sync, "check-sync");
    EXPECT_EQ(col::cobjs::if_, "if");
    EXPECT_EQ(col::messages::new_, "new");
    EXPECT_EQ(col::recs::F, "F");
    EXPECT_EQ(col::recs::f, "f");
    EXPECT_EQ(col::astatw::week, "week");
    EXPECT_EQ(col::gstath::hour, "hour");
    EXPECT_EQ(tname::dial_plan_entry, "dial_plan_entry");
    EXPECT_EQ(val::euse_resident, "resident");
    EXPECT_EQ(val::trunk_wrtc, "wrtc");
    EXPECT_EQ(val::priority_911, "911");
}

TEST_F(schema_test, lookups_answer_every_declared_table_and_log_the_rest)
{
    capture_log();
    table* fallback = table_by_name(str("Domains"));
    EXPECT_TRUE(log_contains("Table Domains not found"));
    EXPECT_EQ(table_by_name(str("no such table")), fallback);
    EXPECT_TRUE(log_contains("Table no such table not found"));
    EXPECT_EQ(fallback->get(1, str("name")), "");
    EXPECT_EQ(fallback->row_count(), 0);

    EXPECT_EQ(table_by_name(str("groups")), &tbl_groups);
    EXPECT_EQ(table_by_name(str("admins")), &tbl_admins);
    EXPECT_EQ(table_by_name(str("audiofiles")), &tbl_audiofiles);
    EXPECT_EQ(table_by_name(str("login")), fallback);
    EXPECT_EQ(large_table_by_name(str("login")), &tbl_login);
    EXPECT_EQ(large_table_by_name(str("cdr")), &tbl_cdr);
    EXPECT_EQ(large_table_by_name(str("outbounds")), &tbl_outbounds);
    large_table* large_fallback = large_table_by_name(str("domains"));
    EXPECT_EQ(large_table_by_name(str("nothing")), large_fallback);
    EXPECT_EQ(large_fallback->size(), 0);
    EXPECT_EQ(large_fallback->get(1, str("x")), "");

    EXPECT_TRUE(is_generic_table(str("outbounds")));
    EXPECT_TRUE(is_generic_table(str("syncedcontacts")));
    EXPECT_FALSE(is_generic_table(str("admins")));
    EXPECT_FALSE(is_generic_table(str("cdr")));
    EXPECT_FALSE(is_statistics_table(str("cdr")));
    EXPECT_TRUE(is_statistics_table(str("billcdr")));
    EXPECT_TRUE(is_statistics_table(str("astath")));
    int generic = 0, statistics = 0, count = 0;
    const schema_table* entries = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        generic += is_generic_table(*entries[i].name);
        statistics += is_statistics_table(*entries[i].name);
    }
    EXPECT_EQ(generic, 47);
    EXPECT_EQ(statistics, 9);
}

TEST_F(schema_test, legs_write_row_files_when_their_setting_says_true)
{
    EXPECT_TRUE(tbl_legs.is_persistent());
    EXPECT_FALSE(tbl_cobjs.is_persistent());
    int leg = tbl_legs.new_row(true);
    tbl_legs.set(leg, col::legs::cid, str("call-1"), save::now);
    int call = tbl_cobjs.new_row(true);
    tbl_cobjs.set(call, col::cobjs::id, str("call-1"), save::now);
    EXPECT_TRUE(path_exists("legs/" + std::to_string(leg) + ".xml"));
    EXPECT_FALSE(path_exists("cobjs"));
    // Neither table makes a row by writing to one that does not exist.
    tbl_cobjs.set(call + 5, col::cobjs::id, str("x"), save::later);
    EXPECT_FALSE(tbl_cobjs.row_exists(call + 5));
    EXPECT_EQ(tbl_cells.is_persistent(), false);
    EXPECT_EQ(tbl_domains.is_persistent(), true);
}

TEST_F(schema_test, clearing_all_tables_empties_accounts_and_what_names_them)
{
    int domain = tbl_domains.new_row(true);
    tbl_domains.set(domain, col::domains::name, str("a.example"), save::now);
    int user = tbl_users.new_row(true);
    tbl_users.set(user, col::users::domain, str(domain, 0), save::now);
    tbl_apptokens.set(tbl_apptokens.new_row(true), col::apptokens::user, str(user, 0), save::now);
    tbl_macs.set(tbl_macs.new_row(true), col::macs::user, str(user, 0), save::now);
    tbl_groups.set(tbl_groups.new_row(true), col::groups::owner, str(user, 0), save::now);
    tbl_admins.set(tbl_admins.new_row(true), col::admins::name, str("root"), save::now);
    tbl_cobjs.new_row(false);
    tbl_legs.new_row(true);
    tbl_outbounds.set(tbl_outbounds.new_row(true), col::outbounds::number, str("123"), true);
    tbl_login.set(tbl_login.new_row(true), col::login::e, str(user, 0), true);
    tbl_billcdr.set(tbl_billcdr.new_row(true), col::billcdr::d, str(domain, 0), true);

    clear_all_tables();
    for (const table* t : {&tbl_domains, &tbl_users, &tbl_apptokens, &tbl_macs, &tbl_groups, &tbl_cobjs, &tbl_legs})
        EXPECT_EQ(t->row_count(), 0) << to_std(t->get_name());
    EXPECT_EQ(tbl_outbounds.size(), 0);
    EXPECT_EQ(tbl_login.size(), 0);
    EXPECT_EQ(tbl_admins.row_count(), 1);
    EXPECT_EQ(tbl_billcdr.size(), 1);
    EXPECT_FALSE(path_exists("domains/" + std::to_string(domain) + ".xml"));
    // Numbering starts again, which is why nothing may still name old rows.
    EXPECT_EQ(tbl_users.new_row(false), 1);
}
