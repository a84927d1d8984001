#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/directory/adrbook_cache.h"
#include "system/threads.h"
#include "web/rest_users/group_rows.h"

namespace {

// Domain 2: extensions 101 (row 10), 102 (row 11), the hunt group 500 (row
// 14). Domain 3: extension 101 (row 20).
constexpr int E101 = 10, E102 = 11, H500 = 14, OTHER101 = 20;

class group_rows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("group_rows_test", 1);
        clear();
        account(E101, 2, "extensions", 1, "101");
        account(E102, 2, "extensions", 2, "102");
        account(H500, 2, "hunts", 1, "500");
        account(OTHER101, 3, "extensions", 3, "101");
        group = tbl_groups.new_row(false);
        tbl_groups.set(group, str("domain"), str("2"), save::later);
    }
    void TearDown() override
    {
        clear();
        adrbook_cache.clear();
        ctrl_run_mutex.unlock("group_rows_test", 2);
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_users, (table*)&tbl_user_alias, (table*)&tbl_extensions, (table*)&tbl_hunts,
                         (table*)&tbl_groups, (table*)&tbl_group_members, (table*)&tbl_group_access,
                         (table*)&tbl_group_permissions})
            t->clear();
    }
    static void account(int row, int domain, const char* type, int id, const char* name)
    {
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(id, 0), save::later);
        tbl_users.set(row, col::users::alias, str(tbl_user_alias.get_next_row(), 0), save::later);
        const int alias = tbl_user_alias.new_row(false);
        tbl_user_alias.set(alias, col::user_alias::user, str(row, 0), save::later);
        tbl_user_alias.set(alias, col::user_alias::domain, str(domain, 0), save::later);
        tbl_user_alias.set(alias, col::user_alias::name, str(name), save::later);
    }
    static std::string text(const str& s) { return std::string(s.data(), size_t(s.length())); }
    std::string rows_of(table& t, const char* column)
    {
        std::string out;
        for (int row : t.find_all(str("ref"), str(group, 0)))
            out += text(t.get(row, str(column))) + " ";
        return out;
    }
    int group = 0;
};

TEST_F(group_rows, members_are_the_domains_extensions_in_the_lists_order)
{
    struct row {
        const char* request;
        std::string users;   // "user" cells in row order
        const char* json;
    } rows[] = {
        {"{\"members\":[\"101\",\"nobody\",\"101\"]}", "10 ", "[\"101\"]"},
        {"{\"members\":[\"500\",\"102\"]}", "11 ", "[\"102\"]"},
        {"{\"members\":[\"102\",\"101\"]}", "10 11 ", "[\"102\",\"101\"]"},
        {"{\"members\":\"*\"}", "* ", "\"*\""},
        {"{\"members\":[\"101\"]}", "10 ", "[\"101\"]"},
        {"{\"members\":\"all\"}", "", "[]"},
        {"{\"members\":[7,true,{}]}", "", "[]"},
    };
    for (const auto& r : rows) {
        set_group_members(2, group, json_value(str(r.request)));
        EXPECT_EQ(rows_of(tbl_group_members, "user"), r.users) << r.request;
        EXPECT_EQ(text(group_members_json(group)), r.json) << r.request;
    }
}

TEST_F(group_rows, scope_and_permissions_are_rewritten_whole)
{
    set_group_scope(2, group, json_value(str("{\"scope\":{\"name\":\"specific\",\"accounts\":[\"102\",\"101\",\"102\",\"x\"]}}")));
    EXPECT_EQ(text(tbl_groups.get(group, str("scope"))), "specific");
    EXPECT_EQ(rows_of(tbl_group_access, "user"), "10 11 ");
    set_group_scope(2, group, json_value(str("{\"scope\":\"public\"}")));
    EXPECT_EQ(text(tbl_groups.get(group, str("scope"))), "public");
    EXPECT_EQ(rows_of(tbl_group_access, "user"), "");
    set_group_scope(2, group, json_value(str("{\"scope\":3}")));
    EXPECT_EQ(text(tbl_groups.get(group, str("scope"))), "");

    set_group_permissions(group, json_value(str("{\"permissions\":[\"barge\",\"\",\"barge\",1]}")));
    EXPECT_EQ(rows_of(tbl_group_permissions, "name"), "barge barge ");
    set_group_permissions(group, json_value(str("{\"permissions\":\"adrbook\"}")));
    EXPECT_EQ(rows_of(tbl_group_permissions, "name"), "");
}

TEST_F(group_rows, an_adrbook_change_drops_the_views_of_the_accounts_it_moves)
{
    set_group_members(2, group, json_value(str("{\"members\":[\"101\",\"102\"]}")));
    EXPECT_TRUE(adrbook_group_members(group).empty());
    set_group_permissions(group, json_value(str("{\"permissions\":[\"adrbook\"]}")));
    const std::set<int> before = adrbook_group_members(group);
    EXPECT_EQ(before, (std::set<int>{E101, E102}));
    for (int account : {E101, E102, OTHER101})
        adrbook_cache[account];
    set_group_members(2, group, json_value(str("{\"members\":[\"102\"]}")));
    refresh_adrbook_members(before, adrbook_group_members(group));
    EXPECT_EQ(adrbook_cache.count(E101), 0u);
    EXPECT_EQ(adrbook_cache.count(E102), 1u);
    EXPECT_EQ(adrbook_cache.count(OTHER101), 1u);
    // A wildcard row names no account.
    set_group_members(2, group, json_value(str("{\"members\":\"*\"}")));
    EXPECT_TRUE(adrbook_group_members(group).empty());
    EXPECT_TRUE(group_is_wildcard(group));
}

} // namespace
