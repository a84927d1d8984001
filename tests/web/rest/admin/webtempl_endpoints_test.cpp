// Stored copies of web and provisioning files for the system, a domain and
// an account through the HTTP request handler: one file with its default
// and the copies above it, the lists with their warnings, base64, the kept
// original, deletes, the reload of the plug-and-play description and the
// version stamps, and refused callers.
#include "admin_stand.h"
#include "net/data_file.h"
#include "net/web_files.h"
#include "pbx/provisioning/pnp_definitions.h"

namespace {

class webtempl_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        // Rows of earlier tests would shift the ids the stand makes.
        init_tables();
        ctrl_run_mutex.lock("webtempl_endpoints_test", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("webtempl_endpoints_test", 2);
        admin_stand::SetUp();
        create_domain({str("other.test")});
        add_admin("olga", std::to_string(find_domain_alias(str("other.test"))), "Olga-pw-1234");
        data_dictionary[str("page.htm")] = str("built-in");
    }
    void TearDown() override
    {
        data_dictionary.erase(str("page.htm"));
        data_dictionary.erase(str("pnp.xml"));
        clear_pnp_definitions();
        admin_stand::TearDown();
    }

    std::string store(const std::string& path, const std::string& content, const std::string& comment,
                      const std::string& who, const std::string& method = "POST")
    {
        return body_of(ask(method, path, "{\"content\":\"" + content + "\",\"comment\":\"" + comment + "\"}", who));
    }
    static std::string file(const std::string& content, const std::string& comment, const std::string& original,
                            const std::string& templ)
    {
        return "{\"content\":\"" + content + "\",\"comment\":\"" + comment + "\",\"original\":\"" + original +
               "\",\"template\":\"" + templ + "\"}";
    }

    const std::string system_path = "/rest/system/webtempl";
    const std::string domain_path = "/rest/domain/example.com/webtempl";
    const std::string user_path = "/rest/user/40@example.com/webtempl";
    const std::string user = basic("40:web-pw-40");
};

TEST_F(webtempl_endpoints_test, a_file_shows_the_most_specific_copy_and_its_default)
{
    const std::string page = "?name=page.htm";
    // Never stored: the default as content and template at every level.
    for (const std::string& path : {system_path, domain_path, user_path})
        EXPECT_EQ(body_of(ask("GET", path + page, "", system_admin)), file("built-in", "", "", "built-in")) << path;

    ASSERT_EQ(store(system_path + page, "sys", "by sys", system_admin), "true");
    struct view {
        std::string path, who, answer;
    };
    // Only the level's own copy brings its comment.
    std::vector<view> views = {
        {system_path, system_admin, file("sys", "by sys", "built-in", "built-in")},
        {domain_path, domain_admin, file("sys", "", "built-in", "built-in")},
        {user_path, user, file("sys", "", "built-in", "built-in")},
    };
    for (const view& v : views)
        EXPECT_EQ(body_of(ask("GET", v.path + page, "", v.who)), v.answer) << v.path;

    // The domain's and the account's copies: an account's new copy starts
    // from what its domain serves.
    ASSERT_EQ(store(domain_path + page, "dom", "by alice", domain_admin), "true");
    ASSERT_EQ(store(user_path + page, "mine", "by 40", user, "PUT"), "true");
    views = {
        {domain_path, domain_admin, file("dom", "by alice", "built-in", "built-in")},
        {user_path, user, file("mine", "by 40", "dom", "built-in")},
    };
    for (const view& v : views)
        EXPECT_EQ(body_of(ask("GET", v.path + page, "", v.who)), v.answer) << v.path;
    EXPECT_EQ(tbl_webpages.all_rows().size(), 3);

    // A second store keeps the original, changes comment and content.
    data_dictionary[str("page.htm")] = str("built-in 2");
    ASSERT_EQ(store(system_path + page, "sys2", "again", system_admin), "true");
    EXPECT_EQ(body_of(ask("GET", system_path + page, "", system_admin)),
              file("sys2", "again", "built-in", "built-in 2"));
    // Deleting the account's copy falls back to the domain's, without its
    // comment; a second delete finds nothing.
    EXPECT_EQ(body_of(ask("DELETE", user_path + page, "", user)), "true");
    EXPECT_EQ(body_of(ask("GET", user_path + page, "", user)), file("dom", "", "built-in", "built-in 2"));
    EXPECT_EQ(body_of(ask("DELETE", user_path + page, "", user)), "false");
    // The empty name answers empty texts.
    EXPECT_EQ(body_of(ask("GET", system_path + "?name=", "", system_admin)), file("", "", "", ""));
}

TEST_F(webtempl_endpoints_test, lists_by_level_with_warnings)
{
    data_dictionary[str("other.htm")] = str("o");
    ASSERT_EQ(store(system_path + "?name=page.htm", "s", "c1", system_admin), "true");
    ASSERT_EQ(store(domain_path + "?name=page.htm", "d", "c2", domain_admin), "true");
    ASSERT_EQ(store(user_path + "?name=other.htm", "u", "c3", user), "true");
    // The default of page.htm changes after its copies were made.
    data_dictionary[str("page.htm")] = str("newer");
    const std::string s = "{\"name\":\"page.htm\",\"domain\":\"\",\"user\":\"\",\"comment\":\"c1\",\"warn\":true}";
    const std::string d =
        "{\"name\":\"page.htm\",\"domain\":\"example.com\",\"user\":\"\",\"comment\":\"c2\",\"warn\":true}";
    const std::string u =
        "{\"name\":\"other.htm\",\"domain\":\"example.com\",\"user\":\"40\",\"comment\":\"c3\",\"warn\":false}";
    struct listing {
        std::string path, who, answer;
    };
    const std::string id = std::to_string(domain), user_id = std::to_string(extension);
    const std::vector<listing> lists = {
        {system_path, system_admin, "[" + s + "," + d + "," + u + "]"},
        {system_path + "?domain=", system_admin, "[" + s + "]"},
        {system_path + "?domain=" + id, system_admin, "[" + d + "," + u + "]"},
        {system_path + "?domain=" + id + "&user=" + user_id, system_admin, "[" + u + "]"},
        {domain_path, domain_admin,
         "[{\"name\":\"page.htm\",\"user\":\"\",\"comment\":\"c2\",\"warn\":true},"
         "{\"name\":\"other.htm\",\"user\":\"40\",\"comment\":\"c3\",\"warn\":false}]"},
        {domain_path + "?user=", domain_admin, "[{\"name\":\"page.htm\",\"user\":\"\",\"comment\":\"c2\",\"warn\":true}]"},
        {user_path, user, "[{\"name\":\"other.htm\",\"comment\":\"c3\",\"warn\":false}]"},
    };
    for (const listing& l : lists)
        EXPECT_EQ(body_of(ask("GET", l.path, "", l.who)), l.answer) << l.path;
    data_dictionary.erase(str("other.htm"));
}

TEST_F(webtempl_endpoints_test, base64_both_ways)
{
    std::string hundred;
    for (int i = 0; i < 100; i++)
        hundred.push_back(char('a' + i % 26));
    const str encoded = base64_encode(str(hundred.c_str()), 100);
    ASSERT_EQ(store(system_path + "?name=page.htm&encoding=base64", text(encoded), "plain comment", system_admin),
              "true");
    const int row = tbl_webpages.find_first(col::webpages::name, str("page.htm"));
    EXPECT_EQ(text(tbl_webpages.get(row, col::webpages::content)), hundred);
    const std::string answer = body_of(ask("GET", system_path + "?name=page.htm&encoding=base64", "", system_admin));
    // 136 characters: 72, CR LF, 64; the comment stays as it is.
    const std::string lines = text(encoded).substr(0, 72) + "\\r\\n" + text(encoded).substr(72);
    EXPECT_EQ(text(encoded).size(), 136u);
    EXPECT_EQ(answer, file(lines, "plain comment", "YnVpbHQtaW4=", "YnVpbHQtaW4="));
}

TEST_F(webtempl_endpoints_test, storing_the_description_reloads_it_and_bumps_the_stamps)
{
    const std::string pnp = "?name=pnp.xml";
    const std::string description =
        "<plug-and-play><file name=\\\"phone.cfg\\\"><vendor>Acme</vendor>"
        "<pattern mac=\\\"0\\\">############.cfg</pattern></file></plug-and-play>";
    web_version_tag = str("00000000");
    ASSERT_EQ(store(domain_path + pnp, description, "", domain_admin), "true");
    // The domain's copy is the domain's plug-and-play level at once.
    ASSERT_EQ(pnp_definitions.count(domain), 1u);
    EXPECT_EQ(pnp_definitions[domain].count(str("phone.cfg")), 1u);
    EXPECT_EQ(web_version_tag, "00000000");
    ASSERT_TRUE(domain_version_tags.count(domain));
    const str domain_stamp = domain_version_tags[domain];
    // A delete without a copy answers false and still changes the stamp.
    EXPECT_EQ(body_of(ask("DELETE", domain_path + "?name=nothing.htm", "", domain_admin)), "false");
    EXPECT_FALSE(domain_version_tags[domain] == domain_stamp);
    EXPECT_EQ(body_of(ask("DELETE", system_path + "?name=nothing.htm", "", system_admin)), "false");
    EXPECT_FALSE(web_version_tag == "00000000");
}

TEST_F(webtempl_endpoints_test, refused_and_unsupported_calls)
{
    const std::string olga = basic("olga:Olga-pw-1234");
    struct call {
        std::string method, path, who, status;
    };
    const std::string refused = "HTTP/1.1 403 Permission Denied", missing = "HTTP/1.1 404 Not Found";
    const std::vector<call> calls = {
        {"POST", system_path + "?name=page.htm", domain_admin, refused},
        {"POST", domain_path + "?name=page.htm", olga, refused},
        {"GET", domain_path, user, refused},
        {"POST", user_path + "?name=page.htm", olga, refused},
        {"GET", user_path, basic("41:nothing"), refused},
        {"POST", system_path, system_admin, missing},
        {"PUT", domain_path + "?name=", domain_admin, missing},
        {"DELETE", user_path, user, missing},
        {"PATCH", system_path + "?name=page.htm", system_admin, missing},
    };
    for (const call& k : calls) {
        const std::string answer = ask(k.method, k.path, "{\"content\":\"x\"}", k.who);
        EXPECT_EQ(status_of(answer), k.status) << k.method << " " << k.path;
        EXPECT_EQ(body_of(answer), "") << k.method << " " << k.path;
    }
    EXPECT_EQ(tbl_webpages.all_rows().size(), 0);
    EXPECT_EQ(logged("REST: Unsupported call for web templates").size(), 4u);
}

} // namespace
