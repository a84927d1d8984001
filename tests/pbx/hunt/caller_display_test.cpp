// The caller display of group members: each display mode, the withheld
// caller, the call's "clip" afterwards, and display templates.
#include "pbx/hunt/caller_display.h"

#include "net/dictionary.h"

#include "../call_test_fixture.h"

namespace {

class caller_display : public call_test {
protected:
    int caller(const char* from, const char* clip, const char* cmc = "")
    {
        const int call = new_call("hunt", from, "<sip:50@calls.example.com>");
        tbl_cobjs.set(call, col::cobjs::clip, str(clip), save::later);
        tbl_cobjs.set(call, col::cobjs::cmc, str(cmc), save::later);
        tbl_cobjs.set(call, col::cobjs::ofrom, str("\"First\" <sip:777@calls.example.com>"), save::later);
        return call;
    }
    static std::string user_of(const name_addr& a) { return text(a.get_uri().get_user()); }
    static std::string name_of(const name_addr& a) { return text(a.get_display_name()); }
};

TEST_F(caller_display, modes)
{
    struct row {
        const char* mode;
        const char* clip;
        const char* cmc;
        const char* user;
        const char* name;
        const char* clip_after;
    } const rows[] = {
        {"display", "", "", "123", "Sales (Bob)", ""},
        {"display", "true", "", "123", "Sales", ""},
        {"name", "", "", "123", "Sales", ""},
        {"number", "", "", "123", "Sales (123)", ""},
        {"number", "true", "", "123", "Sales", ""},
        {"cmc1", "", "77", "123", "Bob (77)", ""},
        {"cmc2", "", "77", "77", "123 (77)", ""},
        {"cmc2", "", "", "123", "Bob", ""},
        {"original", "true", "", "777", "First", "true"},
        {"anonymous", "", "", "anonymous", "Anonymous", ""},
        {"id", "true", "", "123", "Bob", "true"},
        {"", "true", "", "123", "Bob", "true"},
        {"$g: $f", "", "", "123", "Sales: 123", ""},
        {"$g ($c)", "", "", "123", "Sales", ""},
        {"100$$", "", "", "123", "100$", ""},
        {"$x", "", "", "123", "", ""},
        {"Display", "", "", "123", "Display", ""},
        {"$g$", "", "", "123", "Sales", ""},
    };
    // The dictionary as the program data file brings it: a page's texts
    // under the page's name without ".htm".
    set_translation(str("usr_core_files"), str("anonymous"), str("en"), str("Anonymous"));
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("mode \"") + r.mode + "\" clip " + r.clip);
        const int call = caller("\"Bob\" <sip:123@calls.example.com>", r.clip, r.cmc);
        const name_addr shown = format_caller_display(domain, call, alice, str("Sales"), str(r.mode));
        EXPECT_EQ(user_of(shown), r.user);
        EXPECT_EQ(name_of(shown), r.name);
        EXPECT_EQ(text(shown.get_uri().get_host()), "calls.example.com");
        EXPECT_EQ(cell(tbl_cobjs, call, col::cobjs::clip), r.clip_after);
    }
}

TEST_F(caller_display, templates)
{
    const std::map<char, str> variables{{'g', str("Sales")}, {'f', str("123")}, {'c', str()}};
    EXPECT_EQ(text(expand_display_template(str("$g: $f"), variables)), "Sales: 123");
    EXPECT_EQ(text(expand_display_template(str("100$$"), variables)), "100$");
    EXPECT_EQ(text(expand_display_template(str("$x"), variables)), "");
    EXPECT_EQ(text(expand_display_template(str("end$"), variables)), "end");
    EXPECT_EQ(text(expand_display_template(str("$c$c"), variables)), "");
}

}  // namespace
