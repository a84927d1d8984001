// The translation dictionary: the fallback chain, parameters, the
// "dict.json" layout read and written, the download answer and the web
// language choice.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/file.h"
#include "net/web_files.h"
#include "support/scratch_folder.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/dictionary.h"

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class dictionary_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.enter("dictionary");
        saved_user_dir = get_user_dir();
        set_user_dir(str("user/"));
        registry_assign_defaults();
        ctrl_run_mutex.lock("dictionary_test", 1);
        translation_dictionary().clear();
    }
    void TearDown() override
    {
        translation_dictionary().clear();
        ctrl_run_mutex.unlock("dictionary_test", 2);
        registry_assign_defaults();
        set_user_dir(saved_user_dir);
        folder.leave();
    }
    scratch_folder folder;
    str saved_user_dir;
};

TEST_F(dictionary_test, file_keys)
{
    const char* const cases[][2] = {
        {"", "g"}, {"page.htm", "page"}, {"a.b.htm", "a.b"}, {"plain", "plain"}, {".htm", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strip_file_extension(str(c[0])), str(c[1])) << c[0];
}

TEST_F(dictionary_test, lookups_fall_back_in_order)
{
    set_translation(str("page"), str("own"), str("de"), str("Eigen"));
    set_translation(str("other"), str("named"), str("de"), str("Benannt"));
    set_translation(str("g"), str("common"), str("de"), str("Allgemein"));
    set_translation(str("g"), str("common"), str("en"), str("Common"));
    set_translation(str("page"), str("english"), str("en"), str("English only"));
    set_translation(str("g"), str("x#y"), str("de"), str("Ganz"));
    struct lookup_case {
        const char* file;
        const char* item;
        const char* language;
        const char* found;    // find_translation
        const char* looked;   // lookup_translation of file + ".htm"
    };
    const lookup_case cases[] = {
        {"page", "own", "de", "Eigen", "Eigen"},
        {"page", "other#named", "de", "Benannt", ""},
        {"page", "other.htm#named", "de", "Benannt", ""},
        {"page", "common", "de", "Allgemein", ""},
        {"page", "common", "fr", "Common", ""},
        {"page", "english", "de", "English only", ""},
        {"page", "english", "en", "English only", "English only"},
        {"page", "x#y", "de", "Ganz", ""},
        {"page", "missing", "de", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_translation(str(c.file), str(c.item), str(c.language)), str(c.found)) << c.item;
        EXPECT_EQ(lookup_translation(str(c.file) + str(".htm"), str(c.item), str(c.language)), str(c.looked))
            << c.item;
    }
    EXPECT_EQ(translate_text(str("page"), str("common"), str()), str("Common"));
    EXPECT_TRUE(has_translation(str("page"), str("own"), str("de")));
    EXPECT_FALSE(has_translation(str("page"), str("own"), str("en")));
    EXPECT_EQ(translation_dictionary().count(str("fr")), 0u);
}

TEST_F(dictionary_test, parameters_fill_numbered_slots)
{
    set_translation(str("p"), str("hello"), str("en"), str("Hello {0} {1}!"));
    set_translation(str("p"), str("one"), str("en"), str("Only {0}"));
    const std::map<str, str> values = {{str("first_name"), str("Ann")}, {str("last_name"), str("Lee")}};
    const char* const cases[][2] = {
        {"hello first_name last_name", "Hello Ann Lee!"},
        {"hello first_name", "Hello Ann {1}!"},
        {"hello unknown last_name", "Hello  Lee!"},
        {"one first_name last_name", "Only Ann"},
        {"  hello   first_name  ", "Hello Ann {1}!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate_with_parameters(str("p"), str(c[0]), str("en"), values), str(c[1])) << c[0];
}

TEST_F(dictionary_test, load_lists_languages_and_save_writes_the_layout)
{
    struct load_case {
        const char* file;
        const char* languages;
    };
    const load_case cases[] = {
        {"{\"fr\":{},\"en\":{},\"de\":{}}", "en de fr"},
        {"\xEF\xBB\xBF{\"fr\":{},\"de\":{},\"null\":{}}", "de fr"},
        {"not json", ""},
        {"[1,2]", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file(str(c.file), str("user/dict.json")));
        load_dictionary();
        EXPECT_EQ(ctrl_read_registry(setting::languages_web), str(c.languages)) << c.file;
    }

    ASSERT_TRUE(write_file(str("{\"en\":{\"g\":{\"a\":\"A \\\"q\\\"\",\"b\":\"B\"},\"p\":{}},\"de\":{}}"),
                           str("user/dict.json")));
    load_dictionary();
    EXPECT_EQ(find_translation(str("g"), str("a"), str("en")), str("A \"q\""));
    ASSERT_TRUE(save_dictionary());
    EXPECT_EQ(read_all("user/dict.json"),
              "{\n\"de\":{\n},\n\"en\":{\n \"g\":{\n  \"a\":\"A \\\"q\\\"\",\n  \"b\":\"B\"\n },\n \"p\":{\n }\n}}");
    // What was saved reads back the same.
    translation_dictionary().clear();
    load_dictionary();
    EXPECT_EQ(dictionary_text(), str(read_all("user/dict.json").c_str()));
}

TEST_F(dictionary_test, download_answers)
{
    set_translation(str("p"), str("kept"), str("en"), str("Kept"));
    struct download_case {
        int status;
        const char* body;
        const char* saved;
    };
    const download_case cases[] = {
        {500, "[]", "{\n\"en\":{\n \"p\":{\n  \"kept\":\"Kept\"\n }\n}}"},
        {200, "{}", "{\n\"en\":{\n \"p\":{\n  \"kept\":\"Kept\"\n }\n}}"},
        {200,
         "[{\"file\":\"x.htm\",\"entry\":\"i\",\"lang\":\"de\",\"content\":\"Text\"},7,"
         "{\"file\":\"x\",\"entry\":\"j\",\"lang\":\"null\",\"content\":\"no\"}]",
         "{\n\"de\":{\n \"x\":{\n  \"i\":\"Text\"\n }\n}}"},
        {200, "[]", "{}"},
    };
    for (const auto& c : cases) {
        on_dictionary_download(c.status, str(c.body));
        EXPECT_EQ(read_all("user/dict.json"), c.saved) << c.body;
    }
}

TEST_F(dictionary_test, exports_and_languages)
{
    set_translation(str("g"), str("copyright"), str("en"), str("stored"));
    set_translation(str("g"), str("yes"), str("en"), str("Yes"));
    std::map<str, str> map = {{str("yes"), str("old")}, {str("other"), str("o")}};
    export_translations(str("g"), str("en"), map);
    EXPECT_EQ(map[str("yes")], str("Yes"));
    EXPECT_EQ(map[str("copyright")], ctrl_read_registry(setting::app_copyright));
    EXPECT_EQ(map[str("other")], str("o"));
    export_translations(str("g"), str("de"), map);
    EXPECT_EQ(map.size(), 3u);

    const char* const cases[][3] = {
        {"de fr", "en", "de"}, {"de fr", "fr", "fr"}, {"", "en", "en"}, {"de  fr", "fr", "fr"},
    };
    for (const auto& c : cases) {
        str language(c[1]);
        select_web_language(str(c[0]), language);
        EXPECT_EQ(language, str(c[2])) << c[0] << " " << c[1];
    }
}

TEST_F(dictionary_test, no_service_means_nothing_leaves)
{
    ASSERT_TRUE(translation_service.host.is_empty());
    add_translation(str("p"), str("i"), str("de"), str("T"), true, false);
    download_dictionary();
    EXPECT_EQ(lookup_translation(str("p"), str("i"), str("de")), str("T"));
    EXPECT_NE(read_all("user/dict.json").find("\"T\""), std::string::npos);
}

} // namespace
