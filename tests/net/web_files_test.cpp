#include "net/web_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/file.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/data_file.h"
#include "net/help_links.h"
#include "net_log_fixture.h"
#include "system/registry.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

void write(const std::string& path, const std::string& content)
{
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        create_parent_directories(str(path.c_str()));
    std::ofstream(path, std::ios::binary) << content;
}

// Every test runs in a fresh working directory, with an empty "webpages"
// table and an empty dictionary.
class web_files_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/web_files_testXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        static bool tables_ready = false;
        if (!tables_ready) {
            init_tables();
            tables_ready = true;
        }
        tbl_webpages.clear();
        data_dictionary.clear();
        help_links.clear();
        help_paths.clear();
        ctrl_write_registry(setting::http_content, "none", false);
        ctrl_write_registry(setting::app_doc, "", false);
        start_test_log();
    }
    void TearDown() override
    {
        stop_test_log();
        tbl_webpages.clear();
        data_dictionary.clear();
        set_admin_dir("pbxwebai/");
        ASSERT_EQ(chdir(old_cwd), 0);
        std::system(("rm -rf " + folder).c_str());
    }

    static int add_copy(const char* name, const char* domain, const char* user, const char* content)
    {
        const int row = tbl_webpages.new_row(false);
        tbl_webpages.set(row, col::webpages::name, name, save::later);
        tbl_webpages.set(row, col::webpages::domain, domain, save::later);
        tbl_webpages.set(row, col::webpages::user, user, save::later);
        tbl_webpages.set(row, col::webpages::content, content, save::later);
        tbl_webpages.set(row, col::webpages::timestamp, "stamp", save::later);
        return row;
    }

    std::string folder;
    char old_cwd[4096] = {};
};

} // namespace

TEST(web_files, is_safe_path_table)
{
    struct path_case {
        const char* name;
        bool safe;
    };
    const std::vector<path_case> cases = {
        {"../x", false}, {"/x", false}, {"\\x", false},  {".x", false},   {"c:x", false},
        {"a..b", false}, {"", false},   {"  \t\r\n", false}, {"a:", true}, {"dir/x", true},
        {"cdr.htm", true}, {" cdr.htm ", true}, {"a/../b", false}, {"a\\..\\b", false},
        {"a::b", false}, {"a::", false}, {":x", false}, {"x::$DATA", false}, {"dir/a:b", false},
    };
    for (const path_case& c : cases)
        EXPECT_EQ(is_safe_path(str(c.name)), c.safe) << c.name;
    EXPECT_FALSE(is_safe_path(str("a\0b", 3)));
}

TEST(web_files, set_folder_adds_the_separator)
{
    set_admin_dir("web");
    EXPECT_EQ(s(get_admin_dir()), "web/");
    set_admin_dir("C:\\web");
    EXPECT_EQ(s(get_admin_dir()), "C:\\web\\");
    set_admin_dir("");
    EXPECT_EQ(s(get_admin_dir()), "");
    set_admin_dir("pbxwebai/");
    EXPECT_EQ(s(get_admin_dir()), "pbxwebai/");
}

TEST(web_files, build_date_form)
{
    const std::string date = s(program_build_date());
    // "Fri, 18 Mar 2022 14:08:09 GMT"
    ASSERT_GE(date.size(), 24u);
    EXPECT_EQ(date.substr(3, 2), ", ");
    EXPECT_EQ(date.substr(date.size() - 4), " GMT");
}

TEST_F(web_files_test, modified_copies_hide_folders_and_dictionary)
{
    data_dictionary[str("cdr.htm")] = str("built-in");
    write("pbxwebai/cdr.htm", "from folder");
    str date;
    // With the default "none" the folder is not searched.
    EXPECT_EQ(s(get_file2("cdr.htm", date, 0, 0)), "built-in");
    EXPECT_NE(s(date).find(" GMT"), std::string::npos);
    ctrl_write_registry(setting::http_content, "folders", false);
    EXPECT_EQ(s(get_file2("cdr.htm", date, 0, 0)), "from folder");

    add_copy("cdr.htm", "", "", "system copy");
    EXPECT_EQ(s(get_file2("cdr.htm", date, 0, 0)), "system copy");
    EXPECT_EQ(s(date), "stamp");
    add_copy("cdr.htm", "7", "", "domain copy");
    EXPECT_EQ(s(get_file2("cdr.htm", date, 7, 0)), "domain copy");
    EXPECT_EQ(s(get_file2("cdr.htm", date, 8, 0)), "system copy");
    add_copy("cdr.htm", "7", "42", "account copy");
    EXPECT_EQ(s(get_file2("cdr.htm", date, 7, 42)), "account copy");
    // Domain 0 with an account number consults no account copy.
    EXPECT_EQ(s(get_file2("cdr.htm", date, 0, 42)), "system copy");
    EXPECT_TRUE(test_log_contains("Load modified file cdr.htm from domain"));
    EXPECT_TRUE(test_log_contains("Load file cdr.htm from the admin directory"));

    EXPECT_TRUE(has_domain_file("cdr.htm", 7));
    EXPECT_FALSE(has_domain_file("cdr.htm", 8));
    // An account without its own copy deletes the domain's.
    delete_file("cdr.htm", 7, 43);
    EXPECT_FALSE(has_domain_file("cdr.htm", 7));
    EXPECT_EQ(s(get_file2("cdr.htm", date, 7, 42)), "account copy");
    delete_file("cdr.htm", 7, 42);
    EXPECT_EQ(s(get_file2("cdr.htm", date, 7, 42)), "system copy");
    // A domain without its own copy deletes nothing.
    delete_file("cdr.htm", 9, 0);
    EXPECT_EQ(s(get_file2("cdr.htm", date, 0, 0)), "system copy");
    delete_file("cdr.htm", 0, 0);
    EXPECT_EQ(s(get_file2("cdr.htm", date, 0, 0)), "from folder");

    EXPECT_EQ(s(get_file2("missing.htm", date, 0, 0)), "");
    EXPECT_EQ(s(date), "");
}

TEST_F(web_files_test, folder_order_and_unsafe_names)
{
    ctrl_write_registry(setting::http_content, "yes", false);
    write("email/x.txt", "email");
    write("js/x.txt", "js");
    str date;
    EXPECT_EQ(s(get_file2("x.txt", date, 0, 0)), "js");
    // An empty file counts as missing.
    write("pnp/x.txt", "");
    EXPECT_EQ(s(get_file2("x.txt", date, 0, 0)), "js");
    write("vizori/x.txt", "user");
    EXPECT_EQ(s(get_file2("x.txt", date, 0, 0)), "user");

    // Unsafe names never reach the disk; the dictionary still answers.
    write("secret.txt", "outside");
    data_dictionary[str("../secret.txt")] = str("dictionary");
    EXPECT_EQ(s(get_file2("../secret.txt", date, 0, 0)), "dictionary");
    EXPECT_EQ(s(get_file2("/etc/hostname", date, 0, 0)), "");
}

TEST_F(web_files_test, domain_folders_with_all)
{
    tbl_domains.clear();
    const int d = tbl_domains.new_row(false);
    tbl_domains.set(d, col::domains::name, "pbx.example", save::later);
    const int bad = tbl_domains.new_row(false);
    tbl_domains.set(bad, col::domains::name, "..", save::later);
    write("pbxwebai/x.htm", "admin");
    write("js/pbx.example/x.htm", "domain js");
    write("x.htm", "outside");
    str date;
    ctrl_write_registry(setting::http_content, "folders", false);
    EXPECT_EQ(s(get_file2("x.htm", date, d, 0)), "admin");
    ctrl_write_registry(setting::http_content, "all", false);
    // The domain's subfolder of any folder comes before the folders.
    EXPECT_EQ(s(get_file2("x.htm", date, d, 0)), "domain js");
    EXPECT_EQ(s(get_file2("x.htm", date, 0, 0)), "admin");
    EXPECT_EQ(s(get_default_file("x.htm", d)), "domain js");
    // A domain name that is no safe folder name is never used on disk: the
    // lookup goes on with the folders themselves.
    EXPECT_EQ(s(get_file2("x.htm", date, bad, 0)), "admin");
    tbl_domains.clear();
}

TEST_F(web_files_test, byte_order_mark_and_default_file)
{
    data_dictionary[str("bom.txt")] = str("\xEF\xBB\xBF\xEF\xBB\xBFtext");
    EXPECT_EQ(s(get_file("bom.txt")), "\xEF\xBB\xBFtext");
    str date;
    EXPECT_EQ(s(get_file2("bom.txt", date, 0, 0)), "\xEF\xBB\xBF\xEF\xBB\xBFtext");
    EXPECT_EQ(s(get_default_file("bom.txt", 0)), "\xEF\xBB\xBFtext");

    // Domain 0 ignores the system-wide copy.
    add_copy("tpl.txt", "", "", "system copy");
    data_dictionary[str("tpl.txt")] = str("built-in");
    EXPECT_EQ(s(get_default_file("tpl.txt", 0)), "built-in");
    EXPECT_EQ(s(get_default_file("tpl.txt", 3)), "system copy");
    add_copy("tpl.txt", "3", "", "domain copy");
    EXPECT_EQ(s(get_default_file("tpl.txt", 3)), "domain copy");

    EXPECT_EQ(s(get_default_file("nothing.txt", 0)), "");
    EXPECT_TRUE(test_log_contains("Web Server: Default file nothing.txt not found"));
}

TEST_F(web_files_test, help_links_from_the_file)
{
    data_dictionary[str("helplinks.txt")] =
        str("# documentation\r\npath: docs/ de\r\nGetting_Start_Link: start.htm\r\npath: /en-docs/\n"
            "pbx_uguide_link: https://doc.example/guide.htm\nlonely\n");
    EXPECT_EQ(s(get_help_link("getting_start_link", "de", false)), "");
    EXPECT_EQ(s(get_help_link("GETTING_START_LINK", "de", true)), "docs/start.htm");
    EXPECT_EQ(s(help_base_path("de")), "docs");
    // A language without a path falls back to "en".
    EXPECT_EQ(s(get_help_link("getting_start_link", "fr", true)), "/en-docs/start.htm");
    EXPECT_EQ(s(get_help_link("pbx_uguide_link", "fr", false)), "https://doc.example/guide.htm");
    EXPECT_EQ(s(get_help_link("lonely", "de", false)), "");
    EXPECT_EQ(help_links.count(str("lonely")), 1u);
    EXPECT_EQ(s(get_help_link("unknown", "de", true)), "");

    ctrl_write_registry(setting::app_doc, "https://brand.example/doc/", false);
    EXPECT_EQ(s(get_help_link("getting_start_link", "de", true)), "https://brand.example/doc/start.htm");
    ctrl_write_registry(setting::app_doc, "", false);

    // A removed link goes at the next load; a removed path stays.
    data_dictionary[str("helplinks.txt")] = str("other: o.htm\n");
    EXPECT_EQ(s(get_help_link("other", "de", true)), "docs/o.htm");
    EXPECT_EQ(s(get_help_link("getting_start_link", "de", false)), "");
    help_paths.clear();
    EXPECT_EQ(s(get_help_link("other", "de", true)), "/o.htm");
}
