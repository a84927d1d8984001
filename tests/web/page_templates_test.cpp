// Page template expansion and its loops, read from the connection's body:
// text and item tags, modifiers, named values escaped, edit-mode markup,
// directives, includes stopped at their depth, unclosed tags, the call
// history and the dial-by-name search.
#include <gtest/gtest.h>

#include <string>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/data_file.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/startup_state.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "net/dictionary.h"
#include "web/page_templates.h"
#include "web/ui/page_loops.h"

namespace {

class page_templates_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("page_templates_test", 1);
        translation_dictionary().clear();
        set_translation(str("p"), str("hello"), str("en"), str("Hello"));
        set_translation(str("p"), str("greet"), str("en"), str("Hi {who}, {0}!"));
        set_translation(str("p"), str("tick"), str("en"), str("it's \"x\""));
        set_translation(str("g"), str("common"), str("en"), str("Common"));
        set_translation(str("p"), str("hello"), str("de"), str("Hallo"));
        web_session s;
        s.level = web_level_user;
        s.value(str("who")) = str("<A&B>");
        s.value(str("first")) = str("Ann");
        s.value(str("lang")) = str("en");
        web_sessions[str("s")] = s;
        c.set_session(str("s"));
        c.host = str("no-such-host.example");
    }
    void TearDown() override
    {
        for (int row : pages)
            tbl_webpages.delete_row(row);
        translation_dictionary().clear();
        web_sessions.clear();
        ctrl_run_mutex.unlock("page_templates_test", 2);
        stop_log_capture();
    }
    std::string expand(const std::string& text, const char* file = "p.htm")
    {
        c.body.clear();
        expand_page_template(c, str(text.c_str()), str(file));
        std::string out;
        for (const str& piece : c.body)
            out.append(piece.data(), size_t(piece.length()));
        return out;
    }
    void add_page(const char* name, const char* content)
    {
        const int row = tbl_webpages.new_row(false);
        tbl_webpages.set(row, col::webpages::name, str(name), save::later);
        tbl_webpages.set(row, col::webpages::content, str(content), save::later);
        pages.push_back(row);
    }
    web_session& session() { return web_sessions[str("s")]; }
    tcp_connection c;
    std::vector<int> pages;
};

TEST_F(page_templates_test, tags)
{
    const char* const cases[][2] = {
        {"a{lng hello}b", "aHellob"},
        {"{lngXhello}", "Hello"},
        {"{lng greet first}", "Hi &lt;A&amp;B&gt;, Ann!"},
        {"{lng *greet first}", "Hi <A&B>, Ann!"},
        {"{lng $hello}", "Hello"},
        {"{lng tick}", "it's \"x\""},
        {"{lng *tick}", "it's \\\"x\\\""},
        {"[[hello]] [[ common ]] [[missing]]", "Hello Common "},
        {"{\"json\":[1,2]} a[0] {lng", "{\"json\":[1,2]} a[0] {lng"},
        {"x[[hello", "x[[hello"},
        {"[[#version anything]]", "0.1.0"},
        {"[[#version time]]", pbx_build_time},
        {"[[#domain name]]", ""},
        {"{lng p.htm#hello}", "Hello"},
        {"{lng}", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(expand(k[0]), k[1]) << k[0];
    EXPECT_EQ(expand("[[#version]]"), std::string(web_version_tag.data(), size_t(web_version_tag.length())));
    session().value(str("lang")) = str("de");
    EXPECT_EQ(expand("{lng hello} {lng common}"), "Hallo Common");
}

TEST_F(page_templates_test, json_modifier_escapes_values_twice)
{
    // The value is escaped once when filled in and again with the whole text;
    // a name the session lacks gives nothing.
    set_translation(str("p"), str("say"), str("en"), str("{q}{none}"));
    session().value(str("q")) = str("\"");
    EXPECT_EQ(expand("{lng *say}"), "\\\\\\\"");
    EXPECT_EQ(expand("{lng say}"), "&quot;");
    EXPECT_EQ(expand("{lng *greet}"), "Hi <A&B>, !");
}

TEST_F(page_templates_test, domain_values_keep_secrets)
{
    const int domain = tbl_domains.new_row(false);
    tbl_domains.set(domain, col::domains::name, str("tmpl.example"), save::later);
    tbl_domains.set(domain, col::domains::email_pass, str("secret"), save::later);
    tbl_domains.set(domain, col::domains::display, str("Tmpl"), save::later);
    const int alias = tbl_domain_alias.new_row(false);
    tbl_domain_alias.set(alias, col::domain_alias::name, str("tmpl.example"), save::later);
    tbl_domain_alias.set(alias, col::domain_alias::domain, str(domain, 1), save::later);
    c.host = str("tmpl.example");
    EXPECT_EQ(expand("[[#domain name]]/[[#domain display]]/[[#domain email_pass]]/[[#domain nothing]]"),
              "tmpl.example/Tmpl//");
    tbl_domain_alias.delete_row(alias);
    tbl_domains.delete_row(domain);
}

TEST_F(page_templates_test, includes_stop_at_their_depth)
{
    // The included file has its own file key: "hello" of "p" is not found.
    add_page("inc.htm", "<i>{lng hello}{lng common}[[#file inc.htm]]</i>");
    add_page("other.txt", "[[hello]]{lng common}");
    std::string expected;
    for (int i = 0; i < page_include_depth_limit; i++)
        expected += "<i>Common";
    for (int i = 0; i < page_include_depth_limit; i++)
        expected += "</i>";
    EXPECT_EQ(expand("[[#file inc.htm]]"), expected);
    // An included file has its own file key.
    EXPECT_EQ(expand("[[#file other.txt]]|[[#file missing.htm]]|"), "Common||");
}

TEST_F(page_templates_test, edit_mode_markup)
{
    session().value(str("editmode")) = str("true");
    c.translation_items.clear();
    EXPECT_EQ(expand("{lng hello}"),
              "<b style=\"font-weight:normal;\" id=\"lng-hello\">Hello</b> <a href=\"javascript:void(0)\" "
              "style=\"font-size:xx-small; vertical-align:top; color:grey;\" "
              "onclick=\"jedit('lng-hello', 'p.htm');\">Edit</a>");
    EXPECT_EQ(expand("{lng $hello}{lng *$p#tick}"), "Hello (hello)it's \\\"x\\\" (p#tick)");
    EXPECT_EQ(session().value(str("quoteditems")),
              str("{\"id\":\"hello\",\"text\":\"Hello\",\"file\":\"p\"},"
                  "{\"id\":\"tick\",\"text\":\"it's \\\"x\\\"\",\"file\":\"p\"}"));
    EXPECT_EQ(expand("[[missing]][[hello]]"), "[missing]Hello");
    ASSERT_EQ(c.translation_items.size(), 2u);
    EXPECT_EQ(c.translation_items.front().second, str("missing"));
}

TEST_F(page_templates_test, status_change_stops_output)
{
    c.status = 404;
    EXPECT_EQ(expand("abc{lng hello}"), "");
    c.status = 200;
}

TEST_F(page_templates_test, loops)
{
    EXPECT_EQ(expand("a{loop start nothing 3}body{loop end}b"), "ab");
    EXPECT_TRUE(log_has("Unknown loop type nothing"));
    EXPECT_EQ(expand("a{loop start nothing}body"), "a{loop start nothing}body");

    EXPECT_EQ(keypad_digits(str("Jar las KAP 1-\xC3\xA4")), str("5270527052700000"));

    const int domain = tbl_domains.new_row(false);
    tbl_domains.set(domain, col::domains::name, str("loops.example"), save::later);
    auto account_of = [&](const char* name, const char* first, const char* last) {
        const int x = tbl_extensions.new_row(false);
        tbl_extensions.set(x, col::extensions::first_name, str(first), save::later);
        tbl_extensions.set(x, col::extensions::display_name, str(last), save::later);
        const int a = tbl_users.new_row(false);
        const int alias = tbl_user_alias.new_row(false);
        tbl_user_alias.set(alias, col::user_alias::name, str(name), save::later);
        tbl_user_alias.set(alias, col::user_alias::domain, str(domain, 1), save::later);
        tbl_users.set(a, col::users::alias, str(alias, 1), save::later);
        tbl_users.set(a, col::users::domain, str(domain, 1), save::later);
        tbl_users.set(a, col::users::type, str("extensions"), save::later);
        tbl_users.set(a, col::users::id, str(x, 1), save::later);
        return a;
    };
    const int me = account_of("40", "Me", "Self");
    account_of("41", "Jared", "Smith");
    std::vector<int> book;
    auto entry = [&](const char* user, const char* first, const char* last, const char* number) {
        const int r = tbl_adrbook.new_row(false);
        tbl_adrbook.set(r, col::adrbook::domain, str(domain, 1), save::later);
        tbl_adrbook.set(r, col::adrbook::user, str(user), save::later);
        tbl_adrbook.set(r, col::adrbook::first, str(first), save::later);
        tbl_adrbook.set(r, col::adrbook::name, str(last), save::later);
        tbl_adrbook.set(r, col::adrbook::number, str(number), save::later);
        book.push_back(r);
    };
    entry("", "Lasse", "Berg", "100");
    entry("", "Kapa", "", "101");
    entry("", "Jarl", "Nonumber", "");
    entry("", "Otto", "Other", "102");
    entry(std::to_string(me).c_str(), "", "karlsson", "103");
    entry("", "Lasse", "Berg", "100");
    session().value(str("id")) = str(me, 1);
    session().request_params[str("match")] = str("527");
    c.domain_id = domain;
    EXPECT_EQ(expand("{loop start adrbook}[{lng x}[[#x]]]{loop end}"), "[][][][]");
    set_translation(str("p"), str("row"), str("en"), str("{last_name}/{first_name}/{number}/{name};"));
    EXPECT_EQ(expand("{loop start adrbook}{lng row}{loop end}"),
              "/Kapa/101/Kapa;Berg/Lasse/100/Lasse Berg;Smith/Jared/41/Jared Smith;karlsson//103/karlsson;");
    EXPECT_EQ(expand("{loop start adrbook 2}{lng row}{loop end}"), "/Kapa/101/Kapa;Berg/Lasse/100/Lasse Berg;");
    tbl_extensions.set(tbl_users.get(me, col::users::id).to_int(), col::extensions::adrbook_pref, str("personal"),
                       save::later);
    EXPECT_EQ(expand("{loop start adrbook}{lng row}{loop end}"),
              "Smith/Jared/41/Jared Smith;karlsson//103/karlsson;");
    session().request_params[str("match")] = str();
    tbl_domains.set(domain, col::domains::include_local, str("false"), save::later);
    EXPECT_EQ(expand("{loop start adrbook}{lng row}{loop end}"), "karlsson//103/karlsson;");

    // The 25 newest missed calls, newest first.
    for (int i = 0; i < 30; i++) {
        const int r = tbl_cdre.new_row(false);
        tbl_cdre.set(r, col::cdre::u, str(me, 1), false);
        tbl_cdre.set(r, col::cdre::ct, str("m"), false);
        tbl_cdre.set(r, col::cdre::f, str(("\"Caller " + std::to_string(i) + "\" <sip:" + std::to_string(500 + i) +
                                           "@loops.example>").c_str()),
                     false);
        tbl_cdre.set(r, col::cdre::s, str("1700000000"), false);
    }
    set_translation(str("p"), str("call"), str("en"), str("{number}:{name};"));
    std::string expected;
    for (int i = 29; i >= 5; i--)
        expected += std::to_string(500 + i) + ":Caller " + std::to_string(i) + ";";
    EXPECT_EQ(expand("{loop start missed}{lng call}{loop end}"), expected);
    EXPECT_EQ(expand("{loop start dialed}{lng call}{loop end}"), "");
    web_sessions.clear();
    EXPECT_EQ(expand("{loop start missed}{lng call}{loop end}"), "");
}

} // namespace
