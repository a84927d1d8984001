// Permissions through groups: defaults, scopes, hotel usages and "*".
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_types.h"
#include "pbx/account/permissions.h"
#include "support/control_standin.h"
#include "support/log_capture.h"
#include "system/threads.h"

namespace {

// Domain 2: extensions X (10), Y (11), Z (12), the disabled extension D (13)
// and the hunt group H (14). Domain 3: extension W (20).
constexpr int X = 10, Y = 11, Z = 12, D = 13, H = 14, W = 20;

class permissions : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("permissions_test", 1);
        clear();
        account(X, 2, "extensions", 1);
        account(Y, 2, "extensions", 2);
        account(Z, 2, "extensions", 3);
        account(D, 2, "extensions", 4);
        tbl_users.set(D, col::users::disabled, str("true"), save::later);
        account(H, 2, "hunts", 1);
        account(W, 3, "extensions", 5);
    }
    void TearDown() override
    {
        clear();
        ctrl_run_mutex.unlock("permissions_test", 2);
        take_posted_commands();
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_users, (table*)&tbl_extensions, (table*)&tbl_hunts,
                         (table*)&tbl_groups, (table*)&tbl_group_members, (table*)&tbl_group_access,
                         (table*)&tbl_group_permissions})
            t->clear();
    }
    static void account(int row, int domain, const char* type, int id)
    {
        tbl_users.set(row, col::users::domain, str(domain, 0), save::later);
        tbl_users.set(row, col::users::type, str(type), save::later);
        tbl_users.set(row, col::users::id, str(id, 0), save::later);
    }
    static void usage(int account, const char* euse)
    {
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), "euse", str(euse), save::later);
    }
    static int group(int domain, const char* scope, int owner = 0)
    {
        int g = tbl_groups.new_row(false);
        tbl_groups.set(g, "domain", str(domain, 0), save::later);
        tbl_groups.set(g, "scope", str(scope), save::later);
        if (owner)
            tbl_groups.set(g, "owner", str(owner, 0), save::later);
        return g;
    }
    static void add_row(table& t, int g, const char* column, const str& value)
    {
        int row = t.new_row(false);
        t.set(row, "ref", str(g, 0), save::later);
        t.set(row, column, value, save::later);
    }
    static void member(int g, int account) { add_row(tbl_group_members, g, "user", str(account, 0)); }
    static void member_all(int g) { add_row(tbl_group_members, g, "user", str("*")); }
    static void access(int g, int account) { add_row(tbl_group_access, g, "user", str(account, 0)); }
    static void grant(int g, const char* name) { add_row(tbl_group_permissions, g, "name", str(name)); }
    static void clear_groups()
    {
        for (table* t : {(table*)&tbl_groups, (table*)&tbl_group_members, (table*)&tbl_group_access,
                         (table*)&tbl_group_permissions})
            t->clear();
    }
    static std::vector<int> rows(const resultset& r)
    {
        std::vector<int> out;
        for (int row : r)
            out.push_back(row);
        return out;
    }
};

bool log_mentions(const std::string& part)
{
    for (const std::string& t : captured_log())
        if (t.find(part) != std::string::npos)
            return true;
    return false;
}

const char* const default_names[] = {"call", "cell", "blf", "pickup", "web", "app", "ahrec", "page"};
const char* const other_names[] = {"nolist", "disturb", "intercom", "viewcid", "acd", "barge", "listen",
                                   "teach", "mixin", "manivr", "cleanup", "redir", "playrec", "manrec",
                                   "viewcalls", "mwi", "privacy", "adrbook", "viewcdr", "mancdr", "group",
                                   "Call", ""};

}  // namespace

TEST_F(permissions, a_domain_without_groups_grants_exactly_the_defaults)
{
    for (const char* name : default_names) {
        EXPECT_TRUE(is_default_permission(name)) << name;
        EXPECT_TRUE(has_permission(X, name)) << name;
        EXPECT_TRUE(check_usage_permission(X, Y, name)) << name;
        EXPECT_TRUE(check_usage_permission(X, W, name)) << name;
        EXPECT_FALSE(has_general_permission(X, name)) << name;
        EXPECT_FALSE(domain_has_permission_rule(2, name)) << name;
    }
    for (const char* name : other_names) {
        EXPECT_FALSE(is_default_permission(name)) << name;
        EXPECT_FALSE(has_permission(X, name)) << name;
        EXPECT_FALSE(check_usage_permission(X, Y, name)) << name;
        EXPECT_FALSE(has_general_permission(X, name)) << name;
    }
}

TEST_F(permissions, a_pickup_group_limits_its_members_and_takes_the_default_from_others)
{
    int g = group(2, "");
    grant(g, "pickup");
    member(g, X);
    member(g, Y);
    EXPECT_TRUE(domain_has_permission_rule(2, "pickup"));
    EXPECT_FALSE(domain_has_permission_rule(3, "pickup"));
    EXPECT_TRUE(check_usage_permission(X, Y, "pickup"));
    EXPECT_FALSE(check_usage_permission(X, Z, "pickup"));
    // Z is in no group granting "pickup": the default holds towards anyone,
    // yet the name is no longer granted to Z at all.
    EXPECT_TRUE(check_usage_permission(Z, X, "pickup"));
    EXPECT_TRUE(check_usage_permission(Z, Y, "pickup"));
    EXPECT_FALSE(has_permission(Z, "pickup"));
    EXPECT_TRUE(has_permission(X, "pickup"));
    // Other defaults are untouched; another domain is untouched.
    EXPECT_TRUE(has_permission(Z, "call"));
    EXPECT_TRUE(has_permission(W, "pickup"));
    EXPECT_FALSE(has_general_permission(X, "pickup"));
}

TEST_F(permissions, scopes_decide_whom_the_members_reach)
{
    struct scope_case {
        const char* scope;
        bool listed;        // Y in the access list
        bool reaches_y;     // X towards Y
        bool reaches_z;     // X towards Z (never listed)
        bool general;       // has_general_permission(X)
    };
    const scope_case cases[] = {
        {"public", false, true, true, true},
        {"specific", true, true, false, false},
        {"specific", false, false, false, false},  // an empty list reaches nobody
        {"except", true, false, true, false},
        {"except", false, true, true, false},      // an empty list reaches everybody
        {"", false, false, false, false},          // members only (Z is not one)
        {"Public", false, false, false, false},    // exact bytes
    };
    for (const scope_case& c : cases) {
        clear_groups();
        int g = group(2, c.scope);
        grant(g, "acd");
        member(g, X);
        if (c.listed)
            access(g, Y);
        SCOPED_TRACE(std::string(c.scope) + (c.listed ? " listed" : " empty"));
        EXPECT_EQ(check_usage_permission(X, Y, "acd"), c.reaches_y);
        EXPECT_EQ(check_usage_permission(X, Z, "acd"), c.reaches_z);
        EXPECT_EQ(has_general_permission(X, "acd"), c.general);
        EXPECT_TRUE(has_permission(X, "acd"));
        EXPECT_FALSE(has_permission(Y, "acd"));
        EXPECT_FALSE(check_usage_permission(Y, X, "acd"));
    }
}

TEST_F(permissions, a_second_group_can_reach_what_the_first_does_not)
{
    int a = group(2, "specific");
    grant(a, "call");
    member(a, X);
    int b = group(2, "");
    grant(b, "call");
    member(b, X);
    member(b, Z);
    EXPECT_FALSE(check_usage_permission(X, Y, "call"));
    EXPECT_TRUE(check_usage_permission(X, Z, "call"));
}

TEST_F(permissions, hotel_rooms_and_residents)
{
    log_capture_scope capture;
    usage(X, "hotel");
    usage(Y, "hotel");
    usage(Z, "resident");
    // Room to room is refused silently unless the domain allows it.
    EXPECT_FALSE(check_usage_permission(X, Y, "call"));
    EXPECT_TRUE(captured_log().empty());
    tbl_domains.set(2, "room2room", str("true"), save::later);
    EXPECT_TRUE(check_usage_permission(X, Y, "call"));
    tbl_domains.set(2, "room2room", str("yes"), save::later);
    EXPECT_FALSE(check_usage_permission(X, Y, "call"));
    // A resident takes no part in the room rule.
    EXPECT_TRUE(check_usage_permission(X, Z, "call"));
    EXPECT_TRUE(check_usage_permission(Z, X, "call"));
    // "page" passes on to the group rules for usages; has_permission refuses.
    EXPECT_TRUE(check_usage_permission(Z, X, "page"));
    EXPECT_FALSE(has_permission(Z, "page"));
    EXPECT_TRUE(log_mentions("with usage resident has no permission page"));
    EXPECT_TRUE(has_permission(Z, "call"));
    EXPECT_FALSE(check_usage_permission(Z, X, "pickup"));
    EXPECT_TRUE(log_mentions("with usage resident has no permission pickup to "));
    EXPECT_FALSE(has_general_permission(X, "playrec"));
    EXPECT_TRUE(log_mentions("with usage hotel has no general permission playrec"));
    // Other usages do not restrict.
    usage(Y, "teams");
    EXPECT_TRUE(has_permission(Y, "pickup"));
}

TEST_F(permissions, a_star_member_covers_only_its_own_domain)
{
    int g = group(2, "");
    grant(g, "intercom");
    member_all(g);
    EXPECT_TRUE(is_group_member(g, X));
    EXPECT_TRUE(is_group_member(g, D));
    EXPECT_TRUE(is_group_member(g, H));
    EXPECT_FALSE(is_group_member(g, W));
    EXPECT_FALSE(is_group_member(g, 0));
    EXPECT_EQ(rows(get_group_members(g)), (std::vector<int>{X, Y, Z}));
    EXPECT_TRUE(check_usage_permission(X, Y, "intercom"));
    EXPECT_FALSE(check_usage_permission(X, W, "intercom"));
    // A group of the other domain with "*" does not reach into domain 2.
    int other = group(3, "");
    grant(other, "barge");
    member_all(other);
    EXPECT_TRUE(check_usage_permission(W, W, "barge"));
    EXPECT_FALSE(check_usage_permission(W, X, "barge"));
    EXPECT_FALSE(can_access_group(other, X));
    EXPECT_TRUE(can_access_group(other, W));
}

TEST_F(permissions, members_are_collected_in_row_order_until_a_star)
{
    int g = group(2, "");
    member(g, Z);
    member(g, X);
    EXPECT_EQ(rows(get_group_members(g)), (std::vector<int>{X, Z}));
    add_group_member(g, X);  // already there
    EXPECT_EQ(tbl_group_members.find_all("ref", str(g, 0)).size(), 2);
    add_group_member(g, Y);
    EXPECT_TRUE(is_group_member(g, Y));
    EXPECT_EQ(rows(get_group_members(g)), (std::vector<int>{X, Y, Z}));
    member_all(g);
    add_group_member(g, Y);
    EXPECT_EQ(tbl_group_members.find_all("ref", str(g, 0)).size(), 4);
    EXPECT_FALSE(is_group_member(g, W));  // another tenant's account is no member through "*"
    EXPECT_EQ(rows(get_group_members(g)), (std::vector<int>{X, Y, Z}));
}

TEST_F(permissions, access_to_groups_and_deleting_them)
{
    int owned = group(2, "specific", Z);
    EXPECT_TRUE(can_access_group(owned, Z));
    EXPECT_FALSE(can_access_group(owned, X));
    access(owned, X);
    EXPECT_TRUE(can_access_group(owned, X));
    EXPECT_EQ(rows(get_group_access_list(owned)), (std::vector<int>{X}));
    int except = group(2, "except");
    access(except, X);
    EXPECT_FALSE(can_access_group(except, X));
    EXPECT_TRUE(can_access_group(except, Y));
    int open = group(2, "public");
    EXPECT_TRUE(can_access_group(open, W));
    int closed = group(2, "");
    member(closed, Y);
    EXPECT_TRUE(can_access_group(closed, Y));
    EXPECT_FALSE(can_access_group(closed, X));

    grant(owned, "acd");
    member(owned, X);
    delete_group(owned);
    EXPECT_FALSE(tbl_groups.row_exists(owned));
    const str ref(owned, 0);
    EXPECT_EQ(tbl_group_permissions.find_first("ref", ref), 0);
    EXPECT_EQ(tbl_group_members.find_first("ref", ref), 0);
    EXPECT_EQ(tbl_group_access.find_first("ref", ref), 0);
    EXPECT_FALSE(domain_has_permission_rule(2, "acd"));
    EXPECT_TRUE(can_access_group(except, Y));
}
