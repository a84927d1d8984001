// The text transformations of the web server, case by case, and the fixed
// names as constants.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/encodings.h"
#include "web/http/name_tables.h"
#include "core/url.h"

namespace {

std::string t(const str& s)
{
    return std::string(s.data(), size_t(s.length()));
}

str b(const std::string& s)
{
    return str(s.data(), int(s.size()));
}

TEST(encodings, html_forms)
{
    EXPECT_EQ(t(html_char_entity('<')), "&#60;");
    EXPECT_EQ(t(text_to_html(str("one\r\n  two"))), "one<br>\n&nbsp;&nbsp;two");
    EXPECT_EQ(t(text_to_html(str("end\n"))), "end<br>\n");
    EXPECT_EQ(t(text_to_html(str("a\n\n\nb"))), "a<br>\n<br>\nb");
    EXPECT_EQ(t(text_to_html(str("x <y> & \"z\""))), "x &#60;y&#62; &#38; \"z\"");
    EXPECT_EQ(t(html_escape_attribute(str("\"<>&'x"))), "&#34;&#60;&#62;&#38;&#39;x");
    EXPECT_EQ(t(octal_escape('"')), "\\042");
    EXPECT_EQ(t(octal_escape('\n')), "\\012");
    EXPECT_EQ(t(js_escape_octal(b("a\"<\x01\x7f\xc3"))), "a\\042\\074\\001\x7f\xc3");
    EXPECT_EQ(t(escape_quotes(str("a\"b\\c"))), "a\\\"b\\\\c");
}

TEST(encodings, url_and_form_decoding)
{
    EXPECT_EQ(t(url_encode(b("a /~\xc3\xa4"))), "a%20%2f%7e%c3%a4");
    struct decode_case {
        std::string text;
        bool keep_plus;
        std::string decoded;
    };
    const std::vector<decode_case> cases = {
        {"a%20b=c%3Dd&e", false, "a b:c=d\ne"},
        {"a+b", false, "a b"},
        {"a+b", true, "a+b"},
        {"x%4", false, "x%4"},
        {"%zz", false, " "},
        {"%26%2B", false, "&+"},
    };
    for (const decode_case& k : cases)
        EXPECT_EQ(t(url_decode_form(b(k.text), {.plus_is_blank = !k.keep_plus, .invalid = url_decoding::non_digit_is_32})),
                  k.decoded)
            << k.text;
}

TEST(encodings, query_strings_fill_the_parameter_map)
{
    struct query_case {
        std::string text;
        std::map<std::string, std::string> params;
    };
    const std::vector<query_case> cases = {
        {"id=5&Name=x&name=y", {{"id", "5"}, {"name", "y"}}},
        {"a[]=1&a[]=2", {{"a", " 1 2"}}},
        {"flag&x=1", {{"x", "1"}}},
        {"?q=a+b%21&e=", {{"q", "a b!"}, {"e", ""}}},
        {"v= padded ", {{"v", "padded"}}},
        {"a=b=c", {{"b", "c"}}},
    };
    for (const query_case& k : cases) {
        std::map<str, str> params;
        parse_query_string(b(k.text), params);
        std::map<std::string, std::string> got;
        for (const auto& [name, value] : params)
            got[t(name)] = t(value);
        EXPECT_EQ(got, k.params) << k.text;
    }
}

TEST(encodings, mobile_user_agents)
{
    EXPECT_TRUE(is_mobile_user_agent(str("Mozilla/5.0 (Linux; Android 14) Mobile Safari")));
    EXPECT_TRUE(is_mobile_user_agent(str("x Android y")));
    EXPECT_FALSE(is_mobile_user_agent(str("x Android; y")));
    EXPECT_FALSE(is_mobile_user_agent(str("Mozilla/5.0 (X11; Linux x86_64)")));
    EXPECT_FALSE(is_mobile_user_agent(str()));
}

TEST(name_tables, names_are_exact_texts)
{
    EXPECT_TRUE(str("welcome.htm").equals(web_names::welcome_page));
    EXPECT_FALSE(str("WELCOME.HTM").equals(web_names::welcome_page));
    EXPECT_EQ(std::size(web_names::form_action_names), 83u);
    EXPECT_EQ(std::size(web_names::account_action_names), 18u);
    EXPECT_STREQ(web_names::form_action_names[82], "edit_texts");
}

} // namespace
