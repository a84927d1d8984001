#include "app/permission_migration.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/migrations.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/table.h"
#include "system/threads.h"

namespace {

std::string text(const str& s)
{
    return std::string(reinterpret_cast<const char*>(s.bytes()), static_cast<size_t>(s.length()));
}

// Old releases kept the permission cells in the row files.
void write_row_file(const char* table_name, int row, const std::string& cells)
{
    std::filesystem::create_directories(table_name);
    std::ofstream out(std::string(table_name) + "/" + std::to_string(row) + ".xml");
    out << "<row>" << cells << "</row>";
}

int add_extension(int domain, const std::string& old_cells)
{
    int extension = tbl_extensions.new_row(false);
    int user = tbl_users.new_row(false);
    tbl_users.set(user, "domain", str(domain, 1), save::later);
    tbl_users.set(user, "type", "extensions", save::later);
    tbl_users.set(user, "id", str(extension, 1), save::later);
    write_row_file("extensions", extension, old_cells);
    return user;
}

std::set<std::string> values_of(table& t, int group, const char* column)
{
    std::set<std::string> out;
    resultset rows = t.find_all("ref", str(group, 1));
    for (int row : rows)
        out.insert(text(t.get(row, column)));
    return out;
}

} // namespace

TEST(permission_migration, account_lists)
{
    struct {
        const char* name;
        const char* list;
        bool matches;
    } cases[] = {
        {"20", "*", true},       {"20", "10-30", true},  {"31", "10-30", false}, {"21", "2$", true},
        {"211", "2$", false},    {"211", "5 2%", true},  {"alice", "a*", true},  {"20", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(account_matches_list(c.name, c.list), c.matches) << c.name << " " << c.list;
}

TEST(permission_migration, barge_for_everyone_becomes_one_merged_group)
{
    char pattern[] = "/tmp/pbx_permission_migrationXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char old_dir[4096];
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    ctrl_run_mutex.lock("permission_migration_test", 1);
    init_tables();

    const int domain = tbl_domains.new_row(false);
    const int first = add_extension(domain, "<barge>*</barge><use_app>true</use_app>");
    const int second = add_extension(domain, "<barge>*</barge>");

    // A table that already has a group is left alone.
    int existing = tbl_groups.new_row(false);
    migrate_permissions_to_groups();
    EXPECT_EQ(tbl_groups.row_count(), 1);
    tbl_groups.delete_row(existing);

    migrate_permissions_to_groups();
    ASSERT_EQ(tbl_groups.row_count(), 1);
    const int group = tbl_groups.first();
    EXPECT_EQ(text(tbl_groups.get(group, "scope")), "public");
    EXPECT_EQ(text(tbl_groups.get(group, "domain")), std::to_string(domain));
    // Merged groups lose their own name and are named "<group> <n>".
    EXPECT_EQ(text(tbl_groups.get(group, "name")), "group 1");
    EXPECT_EQ(values_of(tbl_group_permissions, group, "name"), std::set<std::string>{"barge"});
    EXPECT_EQ(values_of(tbl_group_members, group, "user"),
              (std::set<std::string>{std::to_string(first), std::to_string(second)}));
    EXPECT_EQ(tbl_group_members.row_count(), 2);
    EXPECT_EQ(tbl_group_access.row_count(), 0);

    ctrl_run_mutex.unlock("permission_migration_test", 2);
    ASSERT_EQ(chdir(old_dir), 0);
    std::filesystem::remove_all(pattern);
}
