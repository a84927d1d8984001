// rest/system/visibility and rest/system/css through the HTTP request
// handler: what each kind of caller is told about the system and a domain,
// and which interface classes the style sheet hides.
#include "admin_stand.h"
#include "system/startup_state.h"

namespace {

class visibility_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        // Domains and aliases of earlier tests would count as tenants.
        init_tables();
        ctrl_run_mutex.lock("visibility_endpoints_test", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("visibility_endpoints_test", 2);
        admin_stand::SetUp();
        tbl_domains.set(domain, col::domains::mb_pinsize, str("6"), save::later);
        tbl_domains.set(domain, col::domains::country_code, str("49"), save::later);
        tbl_domains.set(domain, col::domains::area_code, str("30"), save::later);
        tbl_domains.set(domain, col::domains::spamreject, str("true"), save::later);
        tbl_domains.set(domain, col::domains::lang_web, str("fr"), save::later);
        tbl_extensions.set(tbl_users.get(extension, col::users::id).to_int(), col::extensions::lang_web, str("de"),
                           save::later);
        ctrl_write_registry(setting::trunk_dom_admin, str("false"), false);
    }
    void TearDown() override
    {
        // The "localhost" alias would catch unknown names in later tests.
        clear_all_tables();
        admin_stand::TearDown();
    }
    std::string start() const { return "{\"version\":\"" + std::string(pbx_version) + "\",\"password_policy\":\"medium\""; }
    const std::string user = basic("40:web-pw-40");
};

TEST_F(visibility_endpoints_test, each_caller_learns_what_it_may_see)
{
    const std::string nobody;
    const std::string number = ",\"pinlength\":6,\"country\":\"49\",\"area\":\"30\",\"spamreject\":true,\"lastdigits\":false";
    const std::string permissions =
        ",\"ani_dom_admin\":\"true\",\"trunk_dom_admin\":\"false\",\"dp_dom_admin\":\"true\",\"ac_dom_admin\":\"true\"";
    struct row {
        const char* query;
        const std::string* who;
        std::string members;
    } rows[] = {
        {"", &nobody, ""},
        {"", &domain_admin, ""},
        {"", &user, ""},
        {"", &system_admin, ",\"lang\":\"en\",\"ani_dom_admin\":true,\"trunk_dom_admin\":true,\"dp_dom_admin\":true,"
                            "\"ac_dom_admin\":true"},
        {"?domain=example.com", &nobody, ",\"pinlength\":6"},
        {"?domain=EXAMPLE.com", &domain_admin, number + permissions + ",\"lang\":\"fr\""},
        {"?domain=example.com&user=40", &domain_admin, number + permissions + ",\"lang\":\"de\""},
        {"?domain=example.com&user=40", &user, number + ",\"lang\":\"de\""},
        // Another account than the caller's own: nothing about it.
        {"?domain=example.com&user=41", &user, ",\"pinlength\":6"},
        {"?domain=unknown.test", &system_admin, ",\"pinlength\":0"},
    };
    for (const row& r : rows) {
        const std::string answer = ask("GET", std::string("/rest/system/visibility") + r.query, "", *r.who);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << r.query;
        EXPECT_EQ(body_of(answer), start() + r.members + "}") << r.query;
    }
    EXPECT_EQ(status_of(ask("POST", "/rest/system/visibility", "", system_admin)), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call").size(), 1u);
}

TEST_F(visibility_endpoints_test, the_style_sheet_hides_what_does_not_apply)
{
    const std::string nobody;
    auto sheet = [&](const std::string& who) {
        const std::string answer = ask("GET", "/rest/system/css", "", who);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
        EXPECT_NE(answer.find("Content-Type: text/css"), std::string::npos) << answer;
        return body_of(answer);
    };
    auto hides = [](const std::string& css, const char* name) {
        return css.find(std::string(".") + name + "{display:none !important}\n") != std::string::npos;
    };

    // The defaults: nothing of the user permissions is hidden.
    std::string css = sheet(nobody);
    EXPECT_EQ(css.rfind(".pbx-router{display:none !important}\n.pbx-iop{display:none !important}\n", 0), 0u) << css;
    struct expectation {
        const char* name;
        bool nobody, system_admin, main_admin;
    } expected[] = {
        {"pbx-email-local", false, false, false},  {"pbx-cdr-url-global", false, false, false},
        {"pbx-change-watch", false, false, false}, {"pbx-sys-admin", true, false, false},
        {"pbx-trunk-dom-admin", true, false, false}, {"pbx-ani-dom-admin", false, false, false},
        {"pbx-super-admin", true, true, false},    {"pbx-billing", true, true, true},
        {"pbx-counterpath", true, true, true},     {"pbx-zoiper", true, true, true},
        {"pbx-cpe", true, true, true},             {"pbx-sms", false, false, false},
        {"pbx-sms-local", true, true, true},
    };
    const std::string by_system = sheet(system_admin), by_main = sheet(main_admin);
    for (const expectation& e : expected) {
        EXPECT_EQ(hides(css, e.name), e.nobody) << e.name;
        EXPECT_EQ(hides(by_system, e.name), e.system_admin) << e.name;
        EXPECT_EQ(hides(by_main, e.name), e.main_admin) << e.name;
    }

    // Settings that hide or show their classes.
    struct toggle {
        int setting;
        const char* value;
        const char* name;
        bool hidden;
    } toggles[] = {
        {setting::email_global, "true", "pbx-email-local", true},
        {setting::cdr_url_global, "false", "pbx-cdr-url-global", true},
        {setting::usr_del_recs, "false", "pbx-del-recs", true},
        {setting::perm_sip_pass, "false", "pbx-perm-sip-pass", true},
        {setting::billing_setup, "plan", "pbx-billing", false},
        {setting::provuser7, "someone", "pbx-counterpath", false},
        {setting::provenabled8, "true", "pbx-zoiper", false},
        {setting::ani_dom_admin, "false", "pbx-ani-dom-admin", true},
    };
    for (const toggle& t : toggles) {
        ctrl_write_registry(t.setting, str(t.value), false);
        EXPECT_EQ(hides(sheet(nobody), t.name), t.hidden) << t.name;
    }

    // A single tenant under "localhost" shows the CPE classes; a second
    // domain hides them again.
    const int alias = tbl_domain_alias.new_row(false);
    tbl_domain_alias.set(alias, col::domain_alias::domain, str(domain, 0), save::later);
    tbl_domain_alias.set(alias, col::domain_alias::name, str("localhost"), save::later);
    EXPECT_FALSE(hides(sheet(nobody), "pbx-cpe"));
    create_domain({str("second.test")});
    EXPECT_TRUE(hides(sheet(nobody), "pbx-cpe"));

    // The SMS classes follow the domain of the connection, else the
    // system's default.
    struct sms_case {
        const char* domain_value;
        const char* default_value;
        bool sms, local;
    } sms_cases[] = {
        {"domain", "false", false, false},
        {"false", "true", true, true},
        {"true", "false", false, true},
        {"", "false", true, true},
        {"", "domain", false, false},
    };
    make_session("s1", web_level_domain, domain, 0);
    for (const sms_case& s : sms_cases) {
        tbl_domains.set(domain, col::domains::sms_enabled, str(s.domain_value), save::later);
        ctrl_write_registry(setting::sms_default_enabled, str(s.default_value), false);
        const std::string by_session = sheet("Cookie: session=s1\r\n");
        EXPECT_EQ(hides(by_session, "pbx-sms"), s.sms) << s.domain_value << "/" << s.default_value;
        EXPECT_EQ(hides(by_session, "pbx-sms-local"), s.local) << s.domain_value << "/" << s.default_value;
    }
    EXPECT_EQ(status_of(ask("PUT", "/rest/system/css", "", system_admin)), "HTTP/1.1 404 Not Found");
}

} // namespace
