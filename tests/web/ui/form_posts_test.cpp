// The form post handler's choice of form kind (order, presence, permission,
// cross-site refusal) and the multipart parser, on a connection whose
// answers go nowhere.
#include <gtest/gtest.h>

#include <string>

#include "core/file.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "support/log_capture.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"
#include "web/http/later_branches.h"

namespace {

class form_posts_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { init_tables(); }
    void SetUp() override
    {
        registry_assign_defaults();
        start_log_capture();
        ctrl_run_mutex.lock("form_posts_test", 1);
    }
    void TearDown() override
    {
        web_sessions.clear();
        ctrl_run_mutex.unlock("form_posts_test", 2);
        stop_log_capture();
        registry_assign_defaults();
    }
    web_session& bind(int level, int domain)
    {
        web_session s;
        s.level = level;
        s.value(str("domain")) = str(domain, 1);
        web_sessions[str("s")] = s;
        c.set_session(str("s"));
        return web_sessions[str("s")];
    }
    tcp_connection c;
};

TEST_F(form_posts_test, the_first_matching_kind_runs)
{
    const int own_plan = tbl_dial_plan.new_row(false);
    tbl_dial_plan.set(own_plan, col::dial_plan::domain, str("5"), save::later);
    const int other_plan = tbl_dial_plan.new_row(false);
    tbl_dial_plan.set(other_plan, col::dial_plan::domain, str("6"), save::later);
    struct post_case {
        int level;            // -1: no session
        const char* setting;  // dp_dom_admin
        std::map<std::string, std::string> fields;
        const char* headers;
        const char* search;    // session value "search" afterwards
        const char* dialplan;  // session value "dialplan" afterwards
        const char* language;  // setting language_web afterwards
    };
    const std::string own = std::to_string(own_plan), other = std::to_string(other_plan);
    const post_case cases[] = {
        {web_level_domain, "", {{"save", "1"}, {"language_web", "de"}, {"searchadrbook", "1"}, {"search", "x"}}, "",
         "x", "", "en"},
        {web_level_administrator, "", {{"save.x", "3"}, {"language_web", "de"}, {"searchadrbook", "1"}}, "", "", "",
         "de"},
        {web_level_user, "", {{"templates", "1"}, {"searchadrbook", "1"}, {"search", "x"}}, "", "", "", "en"},
        {web_level_user, "", {{"searchadrbook", ""}, {"search", "x"}}, "", "", "", "en"},
        {web_level_domain, "", {{"dialplanedit", own}}, "", "", own.c_str(), "en"},
        {web_level_domain, "", {{"dialplanedit", other}}, "", "", "", "en"},
        {web_level_administrator, "", {{"dialplanedit", other}}, "", "", other.c_str(), "en"},
        {web_level_domain, "false", {{"dialplanedit", own}}, "", "", "", "en"},
        {web_level_user, "", {{"dialplanedit", own}}, "", "", "", "en"},
        {-1, "", {{"searchadrbook", "1"}, {"search", "x"}}, "", "", "", "en"},
        {web_level_user, "", {{"searchadrbook", "1"}, {"search", "x"}}, "Sec-Fetch-Site: cross-site\r\n", "", "",
         "en"},
        {web_level_user, "", {{"searchadrbook", "1"}, {"search", "x"}},
         "Sec-Fetch-Site: cross-site\r\nOrigin: http://127.0.0.1\r\n", "x", "", "en"},
    };
    for (const post_case& k : cases) {
        registry_assign_defaults();
        ctrl_write_registry(setting::dp_dom_admin, str(k.setting), false);
        web_sessions.clear();
        c.set_session(str("none"));
        if (k.level >= 0)
            bind(k.level, 5);
        c.params.clear();
        for (const auto& [name, value] : k.fields)
            c.params[str(name.c_str())] = str(value.c_str());
        c.headers = str(k.headers);
        post_file(c, str("page.htm"));
        web_session& s = web_sessions[str("s")];
        const std::string what = std::to_string(k.level) + " " + k.fields.begin()->first;
        EXPECT_EQ(s.value(str("search")), str(k.search)) << what;
        EXPECT_EQ(s.value(str("dialplan")), str(k.dialplan)) << what;
        EXPECT_EQ(ctrl_read_registry(setting::language_web), str(k.language)) << what;
    }
    tbl_dial_plan.delete_row(own_plan);
    tbl_dial_plan.delete_row(other_plan);
}

TEST_F(form_posts_test, an_admin_below_the_top_level_keeps_the_administrator_credentials)
{
    for (int level : {web_level_admin, web_level_administrator}) {
        registry_assign_defaults();
        bind(level, 0);
        c.params = {{str("save"), str("1")}, {str("pw_user"), str("boss")}, {str("pw_pass"), str("Kv7#pQ2!zR9m")}};
        post_file(c, str("admin.htm"));
        const bool top = level == web_level_administrator;
        EXPECT_EQ(ctrl_read_registry(setting::pw_user), str(top ? "boss" : "admin")) << level;
        EXPECT_EQ(ctrl_read_registry(setting::pw_pass).length(), top ? 32 : 0) << level;
    }
}

// A flag or a setting of a fixed set takes only its values from a form, as
// over REST.
TEST_F(form_posts_test, settings_of_a_fixed_set_keep_their_value_when_the_form_names_another)
{
    bind(web_level_administrator, 0);
    struct setting_case {
        const char* name;
        const char* posted;
        int index;
        const char* after;
    } settings[] = {
        {"password_policy", "low", setting::password_policy, "medium"},
        {"password_policy", "high", setting::password_policy, "high"},
        {"save_registration", "yes", setting::save_registration, "false"},
        {"save_registration", "true", setting::save_registration, "true"},
    };
    for (const setting_case& k : settings) {
        c.params = {{str("save"), str("1")}, {str(k.name), str(k.posted)}};
        post_file(c, str("admin.htm"));
        EXPECT_EQ(ctrl_read_registry(k.index), str(k.after)) << k.name << " " << k.posted;
    }
    EXPECT_TRUE(log_has("Setting password_policy not changed: \"low\" is not one of \"medium\", \"high\""));

    bind(web_level_administrator, 5);
    c.params = {{str("addtrunk"), str("1")}, {str("name"), str("form-trunk")}, {str("type"), str("gateway")},
                {str("failover"), str("sometimes")}, {str("prack"), str("false")}, {str("trunk"), str()}};
    post_file(c, str("trunk.htm"));
    const int trunk = tbl_trunks.find_first_2col(col::trunks::domain, str("5"), col::trunks::name, str("form-trunk"));
    ASSERT_NE(trunk, 0);
    EXPECT_EQ(tbl_trunks.get(trunk, col::trunks::failover), str());
    EXPECT_EQ(tbl_trunks.get(trunk, col::trunks::prack), str("false"));
    EXPECT_EQ(c.params[str("trunk")], str(trunk, 0));
    EXPECT_TRUE(log_has("Trunk setting failover not changed: \"sometimes\" is not one of \"always\", \"only_5xx\", "
                        "\"except_busy\", \"never\""));
    tbl_trunks.delete_row(trunk);

    // The domain's form: the same for its flags and the bound of its cells.
    const int domain = tbl_domains.new_row(false);
    tbl_domains.set(domain, col::domains::name, str("forms.example"), save::now);
    bind(web_level_administrator, domain);
    c.domain_id = domain;
    c.params = {{str("editdomain"), str("1")}, {str("mailbox_call"), str("on")}, {str("display"), str("Shop")},
                {str("faxname"), str(std::string(5000, 'x').c_str())}};
    post_file(c, str("domain.htm"));
    EXPECT_EQ(tbl_domains.get(domain, col::domains::display), str("Shop"));
    EXPECT_EQ(tbl_domains.get(domain, col::domains::mailbox_call), str());
    EXPECT_EQ(tbl_domains.get(domain, col::domains::faxname), str());
    c.params = {{str("editdomain"), str("1")}, {str("mailbox_call"), str("false")}};
    post_file(c, str("domain.htm"));
    EXPECT_EQ(tbl_domains.get(domain, col::domains::mailbox_call), str("false"));
    tbl_domains.delete_row(domain);
}

TEST_F(form_posts_test, multipart_parts_become_fields)
{
    bind(web_level_user, 5);
    c.params.clear();
    const str body("preamble\r\n--b1\r\ncontent-DISPOSITION: form-data; NAME=\"n[]\"\r\n\r\n3\r\n--b1\r\n"
                   "Content-Disposition: form-data; name=n[]\r\n\r\n4\r\n--b1\r\n"
                   "Content-Disposition: form-data; name=\"pad\"\r\n\r\n  abc\t\r\n--b1\r\n"
                   "Content-Disposition: form-data; name=\"file\"; filename=\"a.csv\"\r\nContent-Type: text/csv\r\n\r\n"
                   "x;y\r\n\r\n--b1\r\n"
                   "Content-Disposition: form-data\r\n\r\nnameless\r\n--b1\r\n"
                   "Content-Disposition: form-data; name=\"nobody\"\r\n--b1--\r\n");
    parse_multipart_form(c, str("page.htm"), body, str("b1"));
    EXPECT_EQ(c.params[str("n")], str(" 3 4"));
    EXPECT_EQ(c.params[str("pad")], str("abc"));
    EXPECT_TRUE(log_has("Removing whitespace in \"  abc\t\" (field name pad)"));
    EXPECT_EQ(c.params[str("file")], str("x;y\r\n"));
    EXPECT_EQ(c.params[str("")], str("nameless"));
    EXPECT_EQ(c.params[str("nobody")], str());
    EXPECT_EQ(c.params.count(str("n[]")), 0u);

    c.params.clear();
    parse_multipart_form(c, str("page.htm"), str("--b1\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b1"),
                         str("b1"));
    EXPECT_TRUE(c.params.empty());
    EXPECT_TRUE(log_has("multipart/form-data: Could not find end b1 in body"));
}

TEST_F(form_posts_test, address_books_import_from_any_separator_twice_without_new_rows)
{
    const int domain = tbl_domains.new_row(false);
    tbl_domains.set(domain, col::domains::name, str("book.example"), save::later);
    const int account = tbl_users.new_row(false);
    tbl_users.set(account, col::users::domain, str(domain, 1), save::later);
    tbl_users.set(account, col::users::type, str("extensions"), save::later);
    const char* const books[] = {
        "first,last,number,speed\r\n\"Ann \"\"A\"\"\",Lee,100,*5\r\n\"Bo\nB\",,101\r\n,,102\r\n",
        "first;last;number\nCy;\"Doe; Jr\";103\n",
        "first\tlast\tnumber\nEd\t\"Fox\"\t104\n",
    };
    auto count_rows = [&] {
        return int(tbl_adrbook.find_all(col::adrbook::domain, str(domain, 1)).size());
    };
    for (int round = 0; round < 2; round++) {
        for (const char* book : books) {
            web_session& s = bind(web_level_user, domain);
            s.value(str("id")) = str(account, 1);
            c.set_session(str("s"));
            c.params = {{str("loadadrbook"), str("1")}, {str("csv"), str(book)}};
            post_file(c, str("book.htm"));
        }
        // Four entries, and the header lines as one more: a header is a
        // line like any other, and its "number" keeps it found again.
        EXPECT_EQ(count_rows(), 5) << round;
    }
    EXPECT_NE(tbl_adrbook.find_first(col::adrbook::first, str("first")), 0);
    const int ann = tbl_adrbook.find_first(col::adrbook::first, str("Ann \"A\""));
    ASSERT_NE(ann, 0);
    EXPECT_EQ(tbl_adrbook.get(ann, col::adrbook::name), str("Lee"));
    EXPECT_EQ(tbl_adrbook.get(ann, col::adrbook::user), str(account, 1));
    EXPECT_EQ(tbl_adrbook.get(ann, col::adrbook::speed), str("*5"));
    EXPECT_NE(tbl_adrbook.find_first(col::adrbook::first, str("Bo\nB")), 0);
    EXPECT_NE(tbl_adrbook.find_first(col::adrbook::name, str("Doe; Jr")), 0);
    EXPECT_NE(tbl_adrbook.find_first(col::adrbook::name, str("Fox")), 0);

    // The domain's own book is its administrators'.
    bind(web_level_user, domain).value(str("id")) = str(account, 1);
    c.params = {{str("loadadrbook"), str("1")}, {str("mode"), str("domain")}, {str("csv"), str("Gil,Ho,105\n")}};
    post_file(c, str("book.htm"));
    EXPECT_EQ(count_rows(), 5);
    bind(web_level_domain, domain);
    c.domain_id = domain;
    post_file(c, str("book.htm"));
    EXPECT_EQ(count_rows(), 6);
    tbl_adrbook.delete_rows(tbl_adrbook.find_all(col::adrbook::domain, str(domain, 1)));
    tbl_users.delete_row(account);
    tbl_domains.delete_row(domain);
}

TEST_F(form_posts_test, the_location_is_the_sessions_own)
{
    const int account = tbl_users.new_row(false);
    tbl_users.set(account, col::users::domain, str("5"), save::later);
    struct location_case {
        const char* id;
        const char* location;
        const char* stored;
    };
    const location_case cases[] = {{"", "3", ""}, {"own", "0", ""}, {"own", "4", "4"}};
    for (const location_case& k : cases) {
        web_session& s = bind(web_level_user, 5);
        if (*k.id)
            s.value(str("id")) = str(account, 1);
        c.params = {{str("setloc"), str("1")}, {str("location"), str(k.location)}};
        post_file(c, str("loc.htm"));
        EXPECT_EQ(tbl_users.get(account, col::users::location), str(k.stored)) << k.id << k.location;
        EXPECT_EQ(web_sessions[str("s")].value(str("location")), str(k.stored)) << k.id << k.location;
    }
    EXPECT_TRUE(log_has("locations: A user id must be set in the session"));
    tbl_users.delete_row(account);
}

TEST_F(form_posts_test, outbound_numbers_are_added_by_the_domains_administrators)
{
    const int account = tbl_users.new_row(false);
    tbl_users.set(account, col::users::domain, str("5"), save::later);
    const str user(account, 1);
    auto rows = [&] { return int(tbl_outbounds.find_all(col::outbounds::user, user).size()); };
    const int before = rows();
    for (int level : {web_level_user, web_level_domain}) {
        bind(level, 5);
        c.domain_id = 5;
        c.params = {{str("addob"), str("1")}, {str("user"), user}, {str("number"), str("2125550100 2125550100 2125550101")}};
        post_file(c, str("ob.htm"));
    }
    EXPECT_EQ(rows(), before + 2);
    EXPECT_TRUE(log_has("The number ", true));
    tbl_outbounds.delete_rows(tbl_outbounds.find_all(col::outbounds::user, user));
    tbl_users.delete_row(account);
}

TEST_F(form_posts_test, a_dial_plan_routes_only_to_trunks_it_may_use)
{
    const int plan = tbl_dial_plan.new_row(false);
    tbl_dial_plan.set(plan, col::dial_plan::domain, str("5"), save::later);
    tbl_dial_plan.set(plan, col::dial_plan::global, str("false"), save::later);
    const int own = tbl_trunks.new_row(false);
    tbl_trunks.set(own, col::trunks::domain, str("5"), save::later);
    tbl_trunks.set(own, col::trunks::name, str("Own"), save::later);
    tbl_trunks.set(own, col::trunks::global, str("false"), save::later);
    const int foreign = tbl_trunks.new_row(false);
    tbl_trunks.set(foreign, col::trunks::domain, str("6"), save::later);
    tbl_trunks.set(foreign, col::trunks::name, str("Foreign"), save::later);
    tbl_trunks.set(foreign, col::trunks::global, str("false"), save::later);
    const str plan_text(plan, 1);
    auto entries = [&] {
        std::vector<std::string> out;
        for (int e : tbl_dial_plan_entry.find_all(col::dial_plan_entry::id, plan_text)) {
            const str t = tbl_dial_plan_entry.get(e, col::dial_plan_entry::trunk) + str("/") +
                          tbl_dial_plan_entry.get(e, col::dial_plan_entry::pattern) + str("/") +
                          tbl_dial_plan_entry.get(e, col::dial_plan_entry::cmc);
            out.emplace_back(t.data(), size_t(t.length()));
        }
        return out;
    };
    bind(web_level_domain, 5);
    c.domain_id = 5;
    c.params = {{str("savedial"), str("1")}, {str("dialplan"), plan_text}, {str("global"), str("true")},
                {str("dpz0"), str()}, {str("dpa0"), str("1")}, {str("dpb0"), str(own, 1)}, {str("dpc0"), str("9*")},
                {str("dpz1"), str()}, {str("dpa1"), str("2")}, {str("dpb1"), str(foreign, 1)}, {str("dpc1"), str("8*")},
                {str("dpz2"), str()}, {str("dpa2"), str("3")}, {str("dpb2"), str("-")}, {str("dpc2"), str("7*")},
                {str("dpe2"), str()}, {str("dpf2"), str()},
                {str("dpa4"), str("4")}, {str("dpb4"), str("-")}, {str("dpc4"), str("6*")}};
    post_file(c, str("dp.htm"));
    const std::string own_text = std::to_string(own);
    EXPECT_EQ(entries(), (std::vector<std::string>{own_text + "/9*/", "-/7*/c"}));
    EXPECT_EQ(tbl_dial_plan.get(plan, col::dial_plan::global), str("false"));

    c.params = {{str("savedial"), str("1")}, {str("dialplan"), plan_text},
                {str("csv"), str("1;Own;p;5*;;;\n2;Foreign;;4*;;;\n3;*;;3*\n")}};
    post_file(c, str("dp.htm"));
    EXPECT_EQ(entries(), (std::vector<std::string>{own_text + "/5*/p", "*/3*/"}));

    // Another domain's plan is left alone.
    bind(web_level_domain, 6);
    c.domain_id = 6;
    c.params = {{str("savedial"), str("1")}, {str("dialplan"), plan_text}, {str("csv"), str("1;-;;1*\n")}};
    post_file(c, str("dp.htm"));
    EXPECT_TRUE(log_has("Could not save dial plan because it affects another domain"));
    c.params = {{str("dialplandel"), plan_text}};
    post_file(c, str("dp.htm"));
    EXPECT_EQ(entries().size(), 2u);
    EXPECT_TRUE(tbl_dial_plan.row_exists(plan));

    tbl_dial_plan_entry.delete_rows(tbl_dial_plan_entry.find_all(col::dial_plan_entry::id, plan_text));
    tbl_dial_plan.delete_row(plan);
    tbl_trunks.delete_row(own);
    tbl_trunks.delete_row(foreign);
}

TEST_F(form_posts_test, others_calls_and_the_machine_stay_out_of_reach)
{
    const int call = tbl_cobjs.new_row(false);
    tbl_cobjs.set(call, col::cobjs::domain, str("5"), save::later);
    const int leg = tbl_legs.new_row(false);
    tbl_legs.set(leg, col::legs::ref, str(call, 1), save::later);
    tbl_legs.set(leg, col::legs::ext, str("77"), save::later);
    struct refusal {
        int level;
        int domain;
        const char* id;
        const char* key;
    };
    const refusal cases[] = {
        {web_level_user, 5, "78", "delete_call"},
        {web_level_user, 6, "77", "delete_call"},
        {web_level_domain, 6, "", "delete_call"},
        {web_level_domain, 5, "", "restart"},
        {web_level_user, 5, "77", "restart"},
    };
    for (const refusal& k : cases) {
        bind(k.level, k.domain).value(str("id")) = str(k.id);
        c.domain_id = k.domain;
        c.params = {{str(k.key), std::string(k.key) == "restart" ? str("1") : str(call, 1)}};
        post_file(c, str("calls.htm"));
        EXPECT_TRUE(tbl_cobjs.row_exists(call)) << k.key << " " << k.level;
    }
    EXPECT_FALSE(log_has("Request to delete call from", true));
    EXPECT_FALSE(log_has("The PBX will be rebooted in 10 seconds..."));
    EXPECT_FALSE(file_exists(str("reboot.txt")));
    tbl_legs.delete_row(leg);
    tbl_cobjs.delete_row(call);
}

} // namespace
