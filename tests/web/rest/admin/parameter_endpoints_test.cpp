// Provisioning parameters of the system, a domain and an account through
// the HTTP request handler: what each level shows as its value and
// default, setting, trimming and clearing overrides, deletes, and refused
// callers.
#include "admin_stand.h"
#include "pbx/provisioning/pnp_definitions.h"

namespace {

class parameter_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        // Rows of earlier tests would shift the ids the stand makes.
        init_tables();
        ctrl_run_mutex.lock("parameter_endpoints_test", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("parameter_endpoints_test", 2);
        admin_stand::SetUp();
        create_domain({str("other.test")});
        other_domain = find_domain_alias(str("other.test"));
        add_admin("olga", std::to_string(other_domain), "Olga-pw-1234");
        clear_pnp_definitions();
        pnp_parameter_definitions[str("area")] = {str("line1\nline2"), true, str("Area"), str("Acme")};
        pnp_parameter_definitions[str("tone")] = {str("bell"), false, str("Tone"), str("Acme")};
    }
    void TearDown() override
    {
        clear_pnp_definitions();
        admin_stand::TearDown();
    }

    // The object of one parameter in a GET answer, "" when missing.
    static std::string entry(const std::string& list, const std::string& name)
    {
        const size_t at = list.find("{\"name\":\"" + name + "\"");
        return at == std::string::npos ? "" : list.substr(at, list.find('}', at) - at + 1);
    }
    static std::string expected(const std::string& name, bool override, const std::string& value,
                                const std::string& fallback)
    {
        const bool area = name == "area";
        return "{\"name\":\"" + name + "\",\"override\":" + (override ? "true" : "false") + ",\"value\":\"" +
               value + "\",\"textarea\":" + (area ? "true" : "false") + ",\"display\":\"" +
               (area ? "Area" : "Tone") + "\",\"vendor\":\"Acme\",\"default\":\"" + fallback + "\"}";
    }
    std::string post(const std::string& path, const std::string& name, const std::string& value,
                     const std::string& who)
    {
        return body_of(ask("POST", path, "{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}", who));
    }
    int rows() const { return int(tbl_pnp_parms.all_rows().size()); }

    const std::string system_path = "/rest/system/parameters";
    const std::string domain_path = "/rest/domain/example.com/parameters";
    const std::string user_path = "/rest/user/40@example.com/parameters";
    const std::string user = basic("40:web-pw-40");
    int other_domain = 0;
};

TEST_F(parameter_endpoints_test, each_level_shows_its_override_over_the_level_above)
{
    // Nothing stored: the declared defaults, in name order.
    EXPECT_EQ(body_of(ask("GET", system_path, "", system_admin)),
              "[" + expected("area", false, "", "line1\\nline2") + "," + expected("tone", false, "", "bell") + "]");

    // The system row that repeats the default is no override there; the
    // same value one level down is.
    struct step {
        std::string path, who, value;        // a POST of "tone"
        std::string level, shown_value;      // then a GET of the level
        bool override;
        std::string shown_default;
    };
    const std::vector<step> steps = {
        {system_path, system_admin, "bell", system_path, "bell", false, "bell"},
        {system_path, system_admin, "chime", system_path, "chime", true, "bell"},
        {domain_path, domain_admin, "  gong \\r\\n", domain_path, "gong", true, "chime"},
        {user_path, user, "buzz", user_path, "buzz", true, "gong"},
        {domain_path, domain_admin, "", user_path, "buzz", true, "chime"},
        {user_path, user, " \\t ", user_path, "", false, "chime"},
        {system_path, system_admin, "", user_path, "", false, "bell"},
    };
    for (const step& s : steps) {
        EXPECT_EQ(post(s.path, "tone", s.value, s.who), "true") << s.path << " " << s.value;
        EXPECT_EQ(entry(body_of(ask("GET", s.level, "", s.who)), "tone"),
                  expected("tone", s.override, s.shown_value, s.shown_default))
            << s.path << " " << s.value;
    }
    EXPECT_EQ(rows(), 0);

    // An account's row names its domain; a text area keeps its blanks.
    EXPECT_EQ(post(user_path, "area", "  a  ", user), "true");
    const int row = tbl_pnp_parms.find_first(col::pnp_parms::name, str("area"));
    ASSERT_GT(row, 0);
    EXPECT_EQ(text(tbl_pnp_parms.get(row, col::pnp_parms::user)), std::to_string(extension));
    EXPECT_EQ(text(tbl_pnp_parms.get(row, col::pnp_parms::domain)), std::to_string(domain));
    EXPECT_EQ(text(tbl_pnp_parms.get(row, col::pnp_parms::value)), "  a  ");

    // A name no definition declares is stored as given but not listed; a
    // body that is no object changes nothing.
    EXPECT_EQ(post(system_path, "unknown", "  x ", system_admin), "true");
    EXPECT_EQ(text(tbl_pnp_parms.get(tbl_pnp_parms.find_first(col::pnp_parms::name, str("unknown")),
                                     col::pnp_parms::value)),
              "  x ");
    EXPECT_EQ(entry(body_of(ask("GET", system_path, "", system_admin)), "unknown"), "");
    EXPECT_EQ(body_of(ask("POST", system_path, "[1,2]", system_admin)), "true");
    EXPECT_EQ(rows(), 2);
}

TEST_F(parameter_endpoints_test, deletes_and_unsupported_calls)
{
    EXPECT_EQ(post(domain_path, "tone", "gong", domain_admin), "true");
    EXPECT_EQ(post(user_path, "tone", "buzz", user), "true");
    struct call {
        std::string method, path, who;
        std::string status, body;
    };
    const std::string ok = "HTTP/1.1 200 Ok", missing = "HTTP/1.1 404 Not Found";
    const std::vector<call> calls = {
        {"DELETE", domain_path + "?name=tone", domain_admin, ok, "true"},
        {"DELETE", domain_path + "?name=tone", domain_admin, missing, ""},
        {"DELETE", user_path + "?name=to%6Ee", user, ok, "true"},
        {"DELETE", user_path + "?name=tone", user, missing, ""},
        {"DELETE", system_path + "?name=tone", system_admin, missing, ""},
        {"PUT", system_path, system_admin, missing, ""},
        {"PATCH", domain_path, domain_admin, missing, ""},
    };
    for (const call& k : calls) {
        const std::string answer = ask(k.method, k.path, "", k.who);
        EXPECT_EQ(status_of(answer), k.status) << k.method << " " << k.path;
        EXPECT_EQ(body_of(answer), k.body) << k.method << " " << k.path;
    }
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(logged("REST: Unsupported call for admins").size(), 5u);
}

TEST_F(parameter_endpoints_test, callers_reach_only_their_own_level)
{
    const std::string olga = basic("olga:Olga-pw-1234");
    const std::string other_user = basic("41:nothing");
    struct call {
        std::string method, path, who;
    };
    const std::vector<call> refused = {
        {"GET", system_path, domain_admin},
        {"POST", system_path, user},
        {"GET", domain_path, olga},
        {"POST", domain_path, user},
        {"POST", user_path, olga},
        {"GET", user_path, other_user},
        {"GET", user_path, ""},
    };
    for (const call& k : refused) {
        const std::string answer = ask(k.method, k.path, "{\"name\":\"tone\",\"value\":\"x\"}", k.who);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Permission Denied") << k.method << " " << k.path;
        EXPECT_EQ(body_of(answer), "") << k.method << " " << k.path;
    }
    EXPECT_EQ(rows(), 0);
    // The administrators above an account reach it too.
    EXPECT_EQ(post(user_path, "tone", "x", domain_admin), "true");
    EXPECT_EQ(post(user_path, "tone", "y", system_admin), "true");
    EXPECT_EQ(rows(), 1);
}

} // namespace
