// Missing-translation reports: the whole dictionary and one page's texts
// against English, the voice prompts found in a folder above, SQL quoting
// and the language codes that may name a report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/file.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "support/log_capture.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/threads.h"
#include "net/dictionary.h"
#include "web/ui/translation_reports.h"

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class translation_reports_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        folder.enter("reports");
        ASSERT_EQ(mkdir("work", 0700), 0);
        ASSERT_EQ(chdir("work"), 0);
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("translation_reports_test", 1);
        translation_dictionary().clear();
    }
    void TearDown() override
    {
        for (int row : pages)
            tbl_webpages.delete_row(row);
        translation_dictionary().clear();
        ctrl_run_mutex.unlock("translation_reports_test", 2);
        stop_log_capture();
        folder.leave();
    }
    void add_page(const char* name, const char* content)
    {
        const int row = tbl_webpages.new_row(false);
        tbl_webpages.set(row, col::webpages::name, str(name), save::later);
        tbl_webpages.set(row, col::webpages::content, str(content), save::later);
        pages.push_back(row);
    }
    scratch_folder folder;
    std::vector<int> pages;
};

TEST_F(translation_reports_test, quoting_and_codes)
{
    const char* const cases[][2] = {
        {"it's", "it''s"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"smile\xF0\x9F\x98\x80!", "smile!"},
        {"\xE2\x82", ""},   {"a\x80z", "a\xC2\x80z"},        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(sql_quote_text(str(k[0])), str(k[1])) << k[0];
    EXPECT_TRUE(is_report_language(str("pt-br")));
    EXPECT_FALSE(is_report_language(str("../x")));
    EXPECT_FALSE(is_report_language(str("")));
    EXPECT_FALSE(is_report_language(str("de/x")));
}

TEST_F(translation_reports_test, reports)
{
    set_translation(str("g"), str("yes"), str("en"), str("Yes"));
    set_translation(str("g"), str("yes"), str("de"), str("Ja"));
    set_translation(str("g"), str("quote"), str("en"), str("it's\ta \"tab\""));
    set_translation(str("coded-texts"), str("title"), str("en"), str("Title"));
    set_translation(str("inc"), str("own"), str("en"), str("Own"));
    add_page("coded-texts.htm", "[[title]] {lng yes} [[#file inc.htm]] [[#version]] [[#domain name]] {lng *yes}");
    add_page("inc.htm", "[[own]][[#file inc.htm]]");
    ASSERT_EQ(mkdir("../pbxwavfiles", 0700), 0);
    ASSERT_TRUE(write_file(str("{\"a\":\"one\",\"b\":\"two\"}"), str("../pbxwavfiles/en.json")));
    ASSERT_TRUE(write_file(str("{\"a\":\"eins\"}"), str("../pbxwavfiles/de.json")));
    write_translation_reports(str("de"));
    EXPECT_EQ(read_all("missing-all-de.csv"),
              "coded-texts\ttitle\tTitle\r\ng\tquote\t\"it's\ta \"\"tab\"\"\"\r\ninc\town\tOwn\r\n");
    EXPECT_EQ(read_all("missing-all-de.sql"),
              "INSERT INTO element (file,entry,lang,user,content,adr,stamp) values ('coded-texts', 'title', 'de', "
              "'5TRANSLATEDE', 'Title', '1.2.3.4', NOW());\n"
              "INSERT INTO element (file,entry,lang,user,content,adr,stamp) values ('g', 'quote', 'de', "
              "'5TRANSLATEDE', 'it''s\ta \"tab\"', '1.2.3.4', NOW());\n"
              "INSERT INTO element (file,entry,lang,user,content,adr,stamp) values ('inc', 'own', 'de', "
              "'5TRANSLATEDE', 'Own', '1.2.3.4', NOW());\n");
    EXPECT_EQ(read_all("missing-user-de.csv"), "coded-texts\ttitle\tTitle\r\n*g\tyes\tJa\tYes\r\ninc\town\tOwn\r\n");
    EXPECT_NE(read_all("missing-user-de.sql").find("# INSERT INTO element (file,entry,lang,user,content,adr,stamp) "
                                                   "values ('g', 'yes', 'de', '5TRANSLATEDE', 'Ja'"),
              std::string::npos);
    EXPECT_TRUE(log_has("Item *yes not found"));
    EXPECT_EQ(read_all("missing-ivr-de.json"), "{\n\"b\":\"two\"\n}\n");

    write_translation_reports(str("../de"));
    EXPECT_FALSE(file_exists(str("missing-all-../de.sql")));
}

} // namespace
