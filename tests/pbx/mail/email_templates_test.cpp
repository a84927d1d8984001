// Mail templates: the tags and commands of the expansion, the header
// sections, the hidden parts, included files and click-to-dial links;
// the braced placeholders of translated texts; the title of a mail.
#include "pbx/mail/email_templates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/listeners.h"
#include "net/web_files.h"
#include "support/log_capture.h"
#include "support/web_file_rows.h"
#include "support/account_rows.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/dictionary.h"

namespace {

std::string text(const str& v)
{
    return std::string(v.data(), size_t(v.length()));
}

using params = std::vector<std::pair<const char*, const char*>>;

std::map<str, str> map_of(const params& p)
{
    std::map<str, str> out;
    for (const auto& [k, v] : p)
        out[str(k)] = str(v);
    return out;
}

class email_templates : public testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        ctrl_run_mutex.lock("email_templates_test", 1);
        registry_assign_defaults();
        clear();
        start_log_capture();
        set_translation(str("email_test"), str("greet"), str("en"), str("Hello {name/guest}!"));
        set_translation(str("email_test"), str("greet"), str("de"), str("Hallo {name/Gast}!"));
        set_translation(str("inc"), str("greet"), str("en"), str("from inc"));
        // Domain 2 "pbx.example.com", account 10 ("40", Ann Berg).
        put_domain_rows(2, 1, "pbx.example.com");
        put_extension_rows(2, 10, 1, "40", 5);
        tbl_extensions.set(5, col::extensions::first_name, str("Ann"), save::later);
        tbl_extensions.set(5, col::extensions::display_name, str("Berg"), save::later);
    }
    void TearDown() override
    {
        stop_log_capture();
        clear();
        registry_assign_defaults();
        ctrl_run_mutex.unlock("email_templates_test", 2);
    }
    static void clear()
    {
        for (table* t : {(table*)&tbl_domains, (table*)&tbl_domain_alias, (table*)&tbl_users,
                         (table*)&tbl_user_alias, (table*)&tbl_extensions, (table*)&tbl_webpages})
            t->clear();
        listener_list.clear();
    }
    // The body, then each header as "name: value".
    static std::vector<std::string> expand(const char* templ, const params& p)
    {
        email_header_list headers;
        std::vector<std::string> out{
            text(expand_email_template(str(templ), 2, map_of(p), str("email_test.htm"), headers))};
        for (const email_header& h : headers)
            out.push_back(text(h.name) + ": " + text(h.value));
        return out;
    }
};

struct template_case {
    const char* what;
    const char* templ;
    params parameters;
    std::vector<std::string> expected;  // body, then headers
};

}  // namespace

TEST_F(email_templates, tags_and_commands)
{
    const template_case cases[] = {
        {"no tags: trimmed", " \r\n\t<p>Hi</p>\n ", {}, {"<p>Hi</p>"}},
        {"a brace without its end stays", "a {ssi variable x} b { c {ssi variable x}", {{"x", "1"}},
         {"a 1 b { c {ssi variable x}"}},
        {"an unterminated brace: the rest as it stands", "a {ssi variable x} b {ssi variable x", {{"x", "1"}},
         {"a 1 b {ssi variable x"}},
        {"style rules pass", "<style>p {color:red} b{}</style>", {}, {"<style>p {color:red} b{}</style>"}},
        {"a brace inside a tag belongs to it", "a{x{y}b", {}, {"a{x{y}b"}},
        {"variable and htmvar", "{ssi variable v}|{ssi htmvar v}|{ssi variable none}|", {{"v", "<a&b>"}},
         {"<a&b>|&#60;a&#38;b&#62;||"}},
        {"the kind without case, the command exact", "{SSI variable v}{Ssi VARIABLE v}{ssi nothing v}",
         {{"v", "1"}}, {"1"}},
        {"lng in English by default, placeholders filled", "{lng greet}", {{"name", "Ann"}}, {"Hello Ann!"}},
        {"lng: the key trimmed, the default for an empty value", "{lng greet\r\n}", {{"lang", "de"}, {"name", ""}},
         {"Hallo Gast!"}},
        {"lng: an absent name stays as written", "{lng greet}", {{"lang", "de"}}, {"Hallo {name/Gast}!"}},
        {"li: translated, not filled", "{ssi li greet}", {{"name", "Ann"}}, {"Hello {name/guest}!"}},
        {"start and stop with the value: shown", "a{ssi start mode on}b{ssi stop mode on}c", {{"mode", "on"}},
         {"abc"}},
        {"start with another value hides nested pairs, lng and text",
         "a{ssi start mode on}b{ssi start x 1}c{ssi stop x 1}{lng greet}{ssi variable v}{ssi stop mode on}e",
         {{"mode", "off"}, {"v", "V"}}, {"ae"}},
        {"an absent parameter hides", "a{ssi start mode}b{ssi stop mode}c", {}, {"ac"}},
        {"an empty value matches a missing argument", "a{ssi start mode}b{ssi stop mode}c", {{"mode", ""}},
         {"abc"}},
        {"an inner pair that holds keeps the outer depth", "a{ssi start m 1}{ssi start n 2}b{ssi stop n 2}c{ssi stop m 1}d",
         {{"n", "2"}}, {"ad"}},
        {"stop without start hides the rest", "a{ssi stop x 1}b{ssi variable v}{lng greet}c", {{"v", "V"}},
         {"a"}},
        {"a start after it comes back to depth 0", "a{ssi stop x 1}b{ssi start x 1}c", {}, {"ac"}},
        {"a header section and back", "{ssi header Subject}Hello {ssi variable n}{ssi header}\nBody",
         {{"n", "Ann"}}, {"Body", "Subject: Hello Ann"}},
        {"header values are not trimmed", "{ssi header X-A} one {ssi header X-B}two{ssi header} b", {},
         {"b", "X-A:  one ", "X-B: two"}},
        {"the same header name again opens no second pair", "{ssi header S}a{ssi header S}b{ssi header}", {},
         {"", "S: ab", "-template: email_test.htm"}},
        // An empty body leaves the template's name for the mail queue's
        // line when it drops the mail.
        {"a missing template: the empty body names it", "", {}, {"", "-template: email_test.htm"}},
        {"a template of blanks names it too", " \r\n ", {}, {"", "-template: email_test.htm"}},
        {"a hidden header command changes nothing", "{ssi start m 1}{ssi header S}x{ssi stop m 1}b", {}, {"b"}},
        {"varh joins the values of a header name in any case; header names are compared exactly", "{ssi header X-A}1{ssi header x-a}{ssi header X-a}2{ssi header}"
                                                   "[{ssi varh X-A}]",
         {}, {"[12]", "X-A: 1", "x-a: ", "X-a: 2"}},
        {"enum: key 1", "[{ssi enum v 0=Off 1=On+now =None%21}]", {{"v", "1"}}, {"[On now]"}},
        {"enum: the empty key", "[{ssi enum v 0=Off 1=On+now =None%21}]", {{"v", ""}}, {"[None!]"}},
        {"enum: no match", "[{ssi enum v 0=Off 1=On+now =None%21}]", {{"v", "2"}}, {"[]"}},
        {"enum: absent", "[{ssi enum v 0=Off 1=On}]", {}, {"[]"}},
        {"enum: keys without case, form decoding", "[{ssi enum v a=x%3Dy&z b}]", {{"v", "A"}}, {"[x=y\nz]"}},
        {"enum: an option without text", "[{ssi enum v b a=x}]", {{"v", "B"}}, {"[]"}},
        {"enum: the options end at a line end", "[{ssi enum v 0=Off\n1=On}]", {{"v", "1"}}, {"[]"}},
        {"oem items", "{ssi oem web}|{ssi oem banner}|{ssi oem other}|", {},
         {"https://www.tarvu.example/|https://portal.tarvu.example/images/banner.png||"}},
        {"unknown commands give nothing", "a{ssi frobnicate x}b", {}, {"ab"}},
    };
    for (const template_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expand(c.templ, c.parameters), c.expected) << c.templ;
    }
}

TEST_F(email_templates, the_copyright_carries_the_build_year)
{
    const std::string year = text(program_build_date().word(3, str(" ")));
    ASSERT_EQ(year.size(), 4u);
    EXPECT_EQ(expand("{ssi oem copyright}", {}),
              std::vector<std::string>{"Copyright &copy; " + year + " Tarvu. All rights reserved."});
}

TEST_F(email_templates, included_files_expand_in_their_own_dictionary)
{
    put_web_file(str("inc.htm"), str("[{ssi variable x}|{lng greet}|{ssi header S}h]"));
    EXPECT_EQ(expand("<{ssi file inc.htm}>{ssi variable x}", {{"x", "1"}}),
                     (std::vector<std::string>{"<[1|from inc|>1", "S: h]"}));
    // A missing file gives nothing; a path outside the web files is never
    // read.
    EXPECT_EQ(expand("<{ssi file none.htm}{ssi file ../etc/passwd}>", {}), std::vector<std::string>{"<>"});
    // A file that includes itself stops at the depth limit.
    put_web_file(str("loop.htm"), str("x{ssi file loop.htm}"));
    EXPECT_EQ(expand("{ssi file loop.htm}", {}), std::vector<std::string>{"xxxxxxxx"});
    EXPECT_TRUE(log_has("Template loop.htm includes files deeper than 8 levels"));
}

// A file that includes itself twice and writes the header's text back into
// the header doubles at every level: the whole expansion stops at 16 MB.
TEST_F(email_templates, an_expansion_that_grows_without_end_stops_at_its_limit)
{
    const std::string grow =
        "{ssi header S}" + std::string(1000, 'x') + "{ssi varh S}{ssi varh S}{ssi file grow.htm}{ssi file grow.htm}";
    put_web_file(str("grow.htm"), str(grow.c_str()));
    email_header_list headers;
    const str body = expand_email_template(str("{ssi file grow.htm}"), 2, {}, str("email_test.htm"), headers);
    int64_t written = body.length();
    for (const email_header& h : headers)
        written += h.value.length();
    EXPECT_GT(written, int64_t(8) << 20);
    EXPECT_LE(written, int64_t(16) << 20);
    EXPECT_TRUE(log_has("Template grow expands beyond 16777216 bytes; the rest is left out"));

    // So does one that makes headers without end: 256 of them at most.
    std::string many = "body";
    for (int i = 0; i < 300; i++)
        many += "{ssi header H" + std::to_string(i) + "}v";
    headers.clear();
    (void)expand_email_template(str(many.c_str()), 2, {}, str("email_test.htm"), headers);
    EXPECT_EQ(headers.size(), 256u);
    EXPECT_TRUE(log_has("Template email_test makes more than 256 headers; the rest is left out"));

    // And one that includes itself four times on each level: 256 files in all.
    put_web_file(str("wide.htm"), str("x{ssi file wide.htm}{ssi file wide.htm}{ssi file wide.htm}{ssi file wide.htm}"));
    headers.clear();
    const str wide = expand_email_template(str("{ssi file wide.htm}"), 2, {}, str("email_test.htm"), headers);
    EXPECT_EQ(wide.length(), 256);
    EXPECT_TRUE(log_has("Template wide includes more than 256 files; the rest is left out"));
}

TEST_F(email_templates, click_to_dial_links)
{
    ctrl_write_registry(setting::c2d_root, str("https://pbx.example.com"), false);
    const std::string link = "https://pbx.example.com/remote_call.htm?user=40%40pbx.example.com&#38;dest=41";
    const std::string book = "<a href=\"https://pbx.example.com:443/usr_adrbook.htm?first=Ann&last=Berg&number=40"
                             "&speed=&cmc=&addadrbook=Create\"><img src=\"cid:book\"></a>";
    const template_case cases[] = {
        {"text link", "{ssi c2d num}", {{"user", "10"}, {"num", "41"}}, {"<a href=\"" + link + "\">41</a>"}},
        {"image link", "{ssi c2d num img}", {{"user", "10"}, {"num", "41"}},
         {"<a href=\"" + link + "\"><img src=\"cid:img\"></a>"}},
        {"with the address book", "{ssi c2d num img book}", {{"user", "10"}, {"num", "41"}},
         {"<a href=\"" + link + "\"><img src=\"cid:img\"></a>" + book}},
        {"no user", "[{ssi c2d num}]", {{"num", "41"}}, {"[]"}},
        {"user 0", "[{ssi c2d num}]", {{"user", "0"}, {"num", "41"}}, {"[]"}},
        {"no number", "[{ssi c2d num}]", {{"user", "10"}}, {"[]"}},
        {"c2dcode", "[{ssi c2dcode num}]", {{"user", "10"}, {"num", "<41>"}}, {"[&#60;41&#62;]"}},
        {"c2dcode without user", "[{ssi c2dcode num}]", {{"num", "41"}}, {"[]"}},
    };
    for (const template_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expand(c.templ, c.parameters), c.expected) << c.templ;
    }
    // Relative links: the address book is linked relative to the page too.
    ctrl_write_registry(setting::c2d_root, str("-"), false);
    EXPECT_EQ(expand("{ssi c2d num img book}", {{"user", "10"}, {"num", "41"}}),
              std::vector<std::string>{
                  "<a href=\"remote_call.htm?user=40%40pbx.example.com&#38;dest=41\"><img src=\"cid:img\"></a>"
                  "<a href=\"usr_adrbook.htm?first=Ann&last=Berg&number=40&speed=&cmc=&addadrbook=Create\">"
                  "<img src=\"cid:book\"></a>"});
}

TEST_F(email_templates, headers_by_name_for_callers_that_keep_a_map)
{
    std::map<str, str> headers;
    const str body = expand_email_template(str("{ssi header Subject}Hi{ssi header}Body"), 2, {}, str("x.htm"),
                                           headers);
    EXPECT_EQ(text(body), "Body");
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(text(headers[str("Subject")]), "Hi");
}

TEST(braced_variables, placeholders_and_defaults)
{
    const std::map<str, str> p = map_of({{"a", "1"}, {"e", ""}});
    struct {
        const char* in;
        const char* out;
    } const cases[] = {
        {"{a}", "1"},
        {"x{ a\t}y{a}", "x1y1"},
        {"{b}", "{b}"},
        {"{e/def}", "def"},
        {"{e/def/more}", "def"},
        {"{e}", ""},
        {"{a/def}", "1"},
        {"{b/def}", "{b/def}"},
        {"{{a}", "{1"},
        {"{a", "{a"},
        {"a}{", "a}{"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(expand_braced_variables(str(c.in), p)), c.out) << c.in;
}

TEST(html_title, the_text_of_the_title_element)
{
    struct {
        const char* html;
        const char* title;
    } const cases[] = {
        {"<html><head><title>Hi there</title></head>", "Hi there"},
        {"<TITLE> A &amp; B </Title>", " A &amp; B "},
        {"<title>a<title>b</title><title>c</title>", "b"},
        {"<html>no title</html>", ""},
        {"<title></title>", ""},
        {"</title><title>x", ""},
        {"<title lang=en>x</title>", ""},
        {"<title>unterminated", ""},
    };
    for (const auto& c : cases) {
        start_log_capture();
        EXPECT_EQ(text(get_html_title(str(c.html))), c.title) << c.html;
        EXPECT_EQ(log_has("Could not find title tag in html document"), *c.title == 0) << c.html;
    }
    stop_log_capture();
}
