// Refused and empty REST requests through the started program (curl, the
// default log level): each keeps the REST conventions in its answer
// (a command's true or false, a settings change's {}, 403 with an empty
// body), or, where a refusal would otherwise look like success, says why in
// its answer; it changes nothing, and its reason reaches the log with the
// request's method and path.
#include <memory>
#include <string>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "system/system_fixture.h"

namespace {

class rest_refusals_program : public system_test {
protected:
    void start_fresh(const std::string& extra = "")
    {
        server = std::make_unique<served_pbx>([] {});
        const int sip_port = free_udp_port();
        http_port = free_tcp_port();
        write_call_settings(sip_port,
                            "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>" + extra);
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--ignore-corrupt"}, sip_port, why)) << why;
        ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.path = "rest/system/config"}) != "000"; }, 60000));
        ASSERT_EQ(ask("", "POST", "rest/system/config", "{\"pw_pass\":\"Secret-1\"}"), "200");
        ASSERT_EQ(ask(admin, "POST", "rest/system/domains", "[\"example.test\"]"), "200");
        ASSERT_EQ(ask(admin, "POST", "rest/domain/example.test/addacc",
                      "{\"type\":\"extensions\",\"account_ext\":\"200\",\"password\":\"Sip-200\","
                      "\"web_pass\":\"Web-200-x\"}"),
                  "200");
    }
    // The status; the body in rest_answer().
    std::string ask(const std::string& credentials, const std::string& method, const std::string& path,
                    const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials.empty() ? "admin:" : credentials,
                                     .method = method,
                                     .path = path,
                                     .body = body});
    }
    // The value of a member "name":"value" in the last answer, "?" when none.
    static std::string member(const std::string& name)
    {
        const std::string all = rest_answer();
        const std::string key = "\"" + name + "\":\"";
        const size_t at = all.find(key);
        return at == std::string::npos ? "?" : all.substr(at + key.size(), all.find('"', at + key.size()) - at - key.size());
    }

    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
    const std::string admin = "admin:Secret-1";
};

TEST_F(rest_refusals_program, refusals_change_nothing_and_say_why_in_the_log)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh());
    struct refusal {
        const char* who;  // credentials; empty: the administrator
        const char* method;
        const char* path;
        const char* body;
        const char* status;
        const char* answer;
        const char* logged;  // after "REST: <method> <path>: "
    } cases[] = {
        {"", "POST", "rest/domain/example.test/addacc", "garbage", "400",
         "the body is no JSON object with the members of a new account; nothing created",
         "the body is no JSON object with the members of a new account; nothing created"},
        {"", "POST", "rest/domain/example.test/addacc", "[\"extensions\",\"202\"]", "400",
         "the body is no JSON object with the members of a new account; nothing created",
         "the body is no JSON object with the members of a new account; nothing created"},
        {"", "POST", "rest/domain/example.test/addacc",
         "{\"type\":\"extensions\",\"account_ext\":\"202\",\"password\":\"1\"}", "400",
         "the SIP password (\"password\") does not meet the password policy \"medium\" (setting password_policy: "
         "mix digits, upper and lower case letters and signs); nothing created",
         "the SIP password (\"password\") does not meet the password policy \"medium\""},
        {"", "POST", "rest/domain/example.test/addacc",
         "{\"type\":\"extensions\",\"account_ext\":\"202\",\"web_pass\":\"abc\"}", "400",
         "the web password (\"web_pass\") does not meet the password policy \"medium\" (setting password_policy: "
         "mix digits, upper and lower case letters and signs); nothing created",
         "the web password (\"web_pass\") does not meet the password policy \"medium\""},
        {"", "POST", "rest/domain/example.test/addacc", "{\"type\":\"nosuch\",\"account\":\"202\"}", "400",
         "\"nosuch\" is no account type; nothing created", "\"nosuch\" is no account type; nothing created"},
        {"", "POST", "rest/domain/example.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"200\"}", "400",
         "the name \"200\" is already in use; nothing created", "the name \"200\" is already in use; nothing created"},
        {"", "POST", "rest/domain/example.test/addacc", "{\"type\":\"hunts\",\"account\":\"200\"}", "400",
         "the name \"200\" is already in use; nothing created", "the name \"200\" is already in use; nothing created"},
        {"", "POST", "rest/domain/example.test/config", "{\"max_hunts\":\"0\"}", "200", "\"ok\"", ""},
        {"", "POST", "rest/domain/example.test/addacc", "{\"type\":\"hunts\",\"account\":\"300\"}", "403",
         "the domain's limit max_hunts (0) is reached; nothing created",
         "the domain's limit max_hunts (0) is reached; nothing created"},
        {"", "POST", "rest/domain/example.test/addacc", "{\"type\":\"extensions\",\"account_ext\":\"20<1\"}",
         "400", "the name \"20<1\" holds a control byte or one of \" ' < > @ ;; nothing created",
         "the name \"20<1\" holds a control byte"},
        {"", "DELETE", "rest/domain/example.test/addacc/299", "", "200", "false",
         "no enabled account \"299\" in the domain; nothing deleted"},
        {"", "POST", "rest/system/config", "garbage", "200", "{}",
         "the body is no JSON object of settings; nothing changed"},
        {"", "POST", "rest/system/config", "{\"no_such_setting\":\"1\"}", "200",
         "{\"refused\":{\"no_such_setting\":\"no system setting\"}}",
         "\"no_such_setting\" is no system setting; ignored"},
        {"", "POST", "rest/system/config", "{\"max_regs\":7}", "200",
         "{\"refused\":{\"max_regs\":\"the value is no JSON string\"}}",
         "\"max_regs\": the value is no JSON string; this setting is not changed"},
        {"", "POST", "rest/system/config", "{\"password_policy\":\"low\"}", "200",
         "{\"refused\":{\"password_policy\":\"\\\"low\\\" is not one of \\\"medium\\\", \\\"high\\\"\"}}",
         "\"password_policy\": \"low\" is not one of \"medium\", \"high\"; this setting is not changed"},
        {"", "POST", "rest/system/config", "{\"save_registration\":\"yes\",\"max_regs\":\"6\"}", "200",
         "{\"refused\":{\"save_registration\":\"\\\"yes\\\" is not one of \\\"true\\\", \\\"false\\\"\"}}",
         "\"save_registration\": \"yes\" is not one of \"true\", \"false\"; this setting is not changed"},
        // Keep times the clean-up would read as 30 seconds and one hour.
        {"", "POST", "rest/system/config", "{\"cdr_keep\":\"30 days\"}", "200",
         "{\"refused\":{\"cdr_keep\":\"\\\"30 days\\\" is no keep time: a whole number, then s, m, h, d or w "
         "(\\\"4w\\\", \\\"30d\\\")\"}}",
         "\"cdr_keep\": \"30 days\" is no keep time: a whole number, then s, m, h, d or w (\"4w\", \"30d\"); this "
         "setting is not changed"},
        {"", "POST", "rest/system/config", "{\"max_cdr_num\":\"25,000\"}", "200",
         "{\"refused\":{\"max_cdr_num\":\"\\\"25,000\\\" is no count: a whole number of records\"}}",
         "\"max_cdr_num\": \"25,000\" is no count: a whole number of records; this setting is not changed"},
        {"", "POST", "rest/system/config", "{\"chat_history_length\":\"unlimited\"}", "200",
         "{\"refused\":{\"chat_history_length\":\"\\\"unlimited\\\" is no count: a whole number of messages\"}}",
         "\"chat_history_length\": \"unlimited\" is no count: a whole number of messages; this setting is not "
         "changed"},
        {"", "POST", "rest/domain/example.test/config", "{\"max_call_duration\":\"2h\"}", "400",
         "\"max_call_duration\": \"2h\" is no number of seconds; nothing changed",
         "\"max_call_duration\": \"2h\" is no number of seconds; nothing changed"},
        {"", "POST", "rest/domain/example.test/config", "{\"rec_keep\":\"1 month\"}", "400",
         "\"rec_keep\": \"1 month\" is no keep time: a whole number, then s, m, h, d or w (\"4w\", \"30d\"); "
         "nothing changed",
         "\"rec_keep\": \"1 month\" is no keep time"},
        // Another installation's settings posted here: its cell key would
        // leave every stored password unreadable.
        {"", "POST", "rest/system/config", "{\"random\":\"AAAAAAAAAAAAAAAAAAAAAA==\",\"max_regs\":\"6\"}", "200",
         "{\"refused\":{\"random\":\"the key of the stored encrypted values is not changed here; it travels only "
         "with a configuration backup\"}}",
         "\"random\": the key of the stored encrypted values is not changed here; it travels only with a "
         "configuration backup; this setting is not changed"},
        // A GET answer posted back: the hidden settings read false, which is
        // no change and not named.
        {"", "POST", "rest/system/config", "{\"pw_pass\":false,\"tftp_write\":\"false\"}", "200", "{}", ""},
        {"", "POST", "rest/domain/example.test/config", "garbage", "400",
         "the body is no JSON object of configuration keys; nothing changed",
         "the body is no JSON object of configuration keys; nothing changed"},
        {"", "POST", "rest/domain/example.test/config", "{\"visible\":\"maybe\",\"max_regs\":\"3\"}", "400",
         "\"visible\": \"maybe\" is not one of \"true\", \"false\"; nothing changed",
         "\"visible\": \"maybe\" is not one of \"true\", \"false\"; nothing changed"},
        {"", "POST", "rest/domain/example.test/config", "{\"mb_timeout\":\"20\",\"max_regs\":\"3\"}", "200",
         "\"invalid\"",
         "\"mb_timeout\" is a domain setting, not a configuration key: post it to "
         "rest/domain/example.test/settings; nothing changed"},
        {"", "POST", "rest/domain/example.test/settings", "garbage", "200", "{}",
         "the body is no JSON object of domain settings; nothing changed"},
        {"", "POST", "rest/domain/example.test/settings", "{\"no_such_column\":\"1\"}", "200", "{}",
         "\"no_such_column\" is no domain setting; ignored"},
        {"", "POST", "rest/domain/example.test/settings", "{\"mailbox_call\":\"on\"}", "200", "{}",
         "\"mailbox_call\": \"on\" is not one of \"true\", \"false\"; ignored"},
        // The trunk is made, without the value its failover does not take.
        {"", "POST", "rest/domain/example.test/domain_trunks",
         "{\"name\":\"carrier\",\"type\":\"gateway\",\"failover\":\"sometimes\",\"prack\":\"false\"}", "200", "1",
         "\"failover\" not changed: \"sometimes\" is not one of \"always\", \"only_5xx\", \"except_busy\", \"never\""},
        {"", "POST", "rest/domain/example.test/edit_trunk/1", "{\"ice\":\"maybe\",\"icid\":\"x1\"}", "200", "{}",
         "\"ice\" not changed: \"maybe\" is not one of \"true\", \"false\""},
        {"", "POST", "rest/domain/example.test/account/200/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"mb_enable\",\"value\":\"yes\"}]}", "200", "{}",
         "\"mb_enable\" not changed: \"yes\" is not one of \"true\", \"false\", \"fax\""},
        {"200@example.test:Web-200-x", "POST", "rest/domain/example.test/account/200/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"credit\",\"value\":\"99\"}]}", "200", "{}",
         "\"credit\" not changed: a user may not change this setting"},
        {"200@example.test:Web-200-x", "POST", "rest/domain/example.test/account/200/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"web_pass\",\"value\":\"1\"}]}", "200", "{}",
         "\"web_pass\" not changed: the password does not meet the password policy \"medium\""},
        {"", "POST", "rest/domain/example.test/account/200/user_settings", "garbage", "200", "{}",
         "the body is no object {\"table\":\"users\""},
        {"", "DELETE", "rest/system/domains/nosuch.test", "", "200", "false",
         "\"nosuch.test\" names no domain; not deleted"},
        {"", "POST", "rest/system/domains", "[\"bad domain\"]", "200", "\"name\"",
         "\"name\": a name is not a valid domain name"},
        {"", "POST", "rest/system/domains", "[\"example.test\"]", "200", "\"exists\"",
         "\"exists\": a name is already a name or alias of a domain"},
        {"200@example.test:wrong", "GET", "rest/user/200@example.test/registration", "", "403", "",
         "403 Permission Denied: the credentials of 200@example.test do not allow it"},
        {"200@example.test:Web-200-x", "GET", "rest/domain/example.test/extensions", "", "403", "",
         "403 Permission Denied: the credentials of 200@example.test do not allow it"},
    };
    for (const refusal& r : cases) {
        SCOPED_TRACE(std::string(r.method) + " " + r.path + " " + r.body);
        EXPECT_EQ(ask(*r.who ? r.who : admin, r.method, r.path, r.body), r.status);
        EXPECT_EQ(rest_answer(), r.answer);
        if (*r.logged) {
            EXPECT_TRUE(
                served_pbx::output_has(std::string("REST: ") + r.method + " " + r.path + ": " + r.logged, 30000))
                << read_whole("output.txt");
        }
    }

    // Nothing of it took effect.
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/extensions", ""), "200");
    EXPECT_EQ(rest_answer().find("\"name\":\"202\""), std::string::npos) << rest_answer();
    ASSERT_EQ(ask(admin, "GET", "rest/system/config", ""), "200");
    EXPECT_EQ(member("max_regs"), "6");
    EXPECT_EQ(member("password_policy"), "medium");
    EXPECT_EQ(member("save_registration"), "false");
    EXPECT_EQ(member("cdr_keep"), "4w");
    EXPECT_EQ(member("max_cdr_num"), "25000");
    EXPECT_EQ(member("chat_history_length"), "100");
    EXPECT_NE(member("random"), "AAAAAAAAAAAAAAAAAAAAAA==");
    EXPECT_EQ(read_whole("pbx.xml").find("AAAAAAAAAAAAAAAAAAAAAA=="), std::string::npos);
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/config", ""), "200");
    EXPECT_EQ(member("max_regs"), "");
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/settings", ""), "200");
    EXPECT_EQ(member("mb_timeout"), "30");
    EXPECT_EQ(member("no_such_column"), "?");
    EXPECT_EQ(member("mailbox_call"), "");
    EXPECT_EQ(member("visible"), "");
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/edit_trunk/1", ""), "200");
    EXPECT_EQ(member("prack"), "false");
    EXPECT_EQ(member("icid"), "x1");
    EXPECT_EQ(member("ice"), "false");
    EXPECT_EQ(member("failover"), "never");  // an empty cell reads as the default
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/account/200/user_settings?name=credit", ""), "200");
    EXPECT_EQ(rest_answer().find("99"), std::string::npos) << rest_answer();
    // The web password is still the one that logs in.
    EXPECT_EQ(ask("200@example.test:Web-200-x", "GET", "rest/user/200@example.test/registration", ""), "200");
    // A domain that exists is deleted, and the command says so.
    ASSERT_EQ(ask(admin, "POST", "rest/system/domains", "[\"other.test\"]"), "200");
    EXPECT_EQ(ask(admin, "DELETE", "rest/system/domains/other.test", ""), "200");
    EXPECT_EQ(rest_answer(), "true");
}

TEST_F(rest_refusals_program, a_domain_administrator_is_added_once_and_a_refused_one_is_named)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh());
    const std::string config = "rest/domain/example.test/config";
    auto rows_named = [&](const std::string& name) {
        EXPECT_EQ(ask(admin, "GET", config, ""), "200");
        const std::string all = rest_answer();
        int n = 0;
        for (size_t at = all.find("{\"name\":\"" + name + "\""); at != std::string::npos;
             at = all.find("{\"name\":\"" + name + "\"", at + 1))
            n++;
        return n;
    };
    struct step {
        const char* body;
        const char* answer;
        const char* login;  // "name:password" that opens the domain's settings afterwards, or ""
        int alice_rows;
    } steps[] = {
        {"{\"admins\":[{\"name\":\"alice\",\"password\":\"Alice-Pass-1x\",\"email\":\"a@example.test\"}]}",
         "\"ok\"", "alice:Alice-Pass-1x", 1},
        // The page's add form sends the list with the new entry behind it:
        // the name in use changes that administrator.
        {"{\"admins\":[{\"name\":\"alice\",\"email\":\"a@example.test\",\"phone\":\"\",\"adr\":\"\"},"
         "{\"name\":\"alice\",\"password\":\"Other-Pass-2y\",\"email\":\"new@example.test\"}]}",
         "\"ok\"", "alice:Other-Pass-2y", 1},
        {"{\"admins\":[{\"name\":\"alice\"},{\"name\":\"bob\",\"password\":\"1\"}]}",
         "\"administrator \\\"bob\\\" not created: the password does not meet the password policy \\\"medium\\\"\"",
         "alice:Other-Pass-2y", 1},
        {"{\"admins\":[{\"name\":\"alice\"},{\"name\":\"carol\"}]}",
         "\"administrator \\\"carol\\\" not created: no \\\"password\\\" given\"", "alice:Other-Pass-2y", 1},
    };
    for (const step& st : steps) {
        SCOPED_TRACE(st.body);
        EXPECT_EQ(ask(admin, "POST", config, st.body), "200");
        EXPECT_EQ(rest_answer(), st.answer);
        EXPECT_EQ(rows_named("alice"), st.alice_rows) << rest_answer();
        EXPECT_EQ(rows_named("bob") + rows_named("carol"), 0) << rest_answer();
        EXPECT_EQ(ask(st.login, "GET", "rest/domain/example.test/settings", ""), "200");
    }
    EXPECT_EQ(ask("alice:Alice-Pass-1x", "GET", "rest/domain/example.test/settings", ""), "403");
    ASSERT_EQ(ask(admin, "GET", config, ""), "200");
    EXPECT_NE(rest_answer().find("\"email\":\"\""), std::string::npos) << rest_answer();
}

TEST_F(rest_refusals_program, cells_written_over_rest_hold_at_most_four_kib)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh());
    const std::string fits(4096, 'a'), too_long(5000, 'b');
    struct write {
        const char* path;
        std::string body;
        const char* status;
        const char* answer;
        const char* member;  // read back from the same path
        std::string stored;
    } writes[] = {
        {"rest/domain/example.test/config", "{\"display\":\"" + fits + "\"}", "200", "\"ok\"", "display", fits},
        {"rest/domain/example.test/config", "{\"display\":\"" + too_long + "\",\"parm1\":\"x\"}", "400",
         "\"display\": the value is longer than this setting takes; nothing changed", "display", fits},
        {"rest/domain/example.test/settings", "{\"display\":\"" + too_long + "\"}", "200", "{}", "display", fits},
    };
    for (const write& w : writes) {
        SCOPED_TRACE(std::string(w.path) + " " + w.body.substr(0, 40));
        EXPECT_EQ(ask(admin, "POST", w.path, w.body), w.status);
        EXPECT_EQ(rest_answer(), w.answer);
        ASSERT_EQ(ask(admin, "GET", w.path, ""), "200");
        EXPECT_EQ(member(w.member), w.stored);
    }
    ASSERT_EQ(ask(admin, "GET", "rest/domain/example.test/config", ""), "200");
    EXPECT_EQ(member("parm1"), "");
}

// A settings file from before, with a policy that is no policy: the start
// takes "medium" and says so once; a weak password is then refused.
TEST_F(rest_refusals_program, a_stored_password_policy_that_is_no_policy_starts_as_medium)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh("<password_policy>off</password_policy>"));
    EXPECT_TRUE(served_pbx::output_has(
        "Settings: password_policy \"off\" is no password policy (\"medium\", \"high\"); it counts as \"medium\"",
        30000));
    ASSERT_EQ(ask(admin, "GET", "rest/system/config", ""), "200");
    EXPECT_EQ(member("password_policy"), "medium");
    EXPECT_EQ(ask(admin, "POST", "rest/domain/example.test/addacc",
                  "{\"type\":\"extensions\",\"account_ext\":\"201\",\"password\":\"1234\"}"),
              "400");
    const std::string log = read_whole("output.txt");
    EXPECT_EQ(log.find("is no password policy"), log.rfind("is no password policy")) << "logged more than once";
}

// robots.txt: a file that the web server hands to anybody, so that the
// stored copy is seen as a visitor sees it.
TEST_F(rest_refusals_program, a_page_template_takes_the_pages_text_as_a_json_string)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh());
    const std::string path = "rest/system/pagetemplate/robots.txt";
    ASSERT_EQ(ask(admin, "POST", path, "\"User-agent: *\\nDisallow: /closed-today/\\n\""), "200");
    EXPECT_EQ(rest_answer(), "{}");
    auto served = [&] {
        EXPECT_EQ(rest_curl(http_port, {.path = "robots.txt"}), "200");
        return rest_answer();
    };
    EXPECT_EQ(served(), "User-agent: *\nDisallow: /closed-today/\n");
    struct unreadable {
        const char* body;
        const char* answer;
    } bodies[] = {
        {"{\"content\":\"User-agent: *\",\"comment\":\"for the fair\"}",
         "the body is a JSON object; this route takes the page's text as one JSON string (the object "
         "{\"content\",\"comment\"} goes to rest/system/webtempl?name=robots.txt); nothing stored"},
        {"User-agent: *", "the body is no JSON string (the page's text); nothing stored"},
    };
    for (const unreadable& u : bodies) {
        SCOPED_TRACE(u.body);
        EXPECT_EQ(ask(admin, "POST", path, u.body), "400");
        EXPECT_EQ(rest_answer(), u.answer);
        EXPECT_TRUE(served_pbx::output_has(std::string("REST: POST ") + path + ": " + u.answer, 30000));
        EXPECT_EQ(served(), "User-agent: *\nDisallow: /closed-today/\n");
    }
    // The object form is the one of webtempl, which serves it the same way.
    ASSERT_EQ(ask(admin, "POST", "rest/system/webtempl?name=robots.txt",
                  "{\"content\":\"User-agent: *\\nDisallow: /\\n\",\"comment\":\"for the fair\"}"),
              "200");
    EXPECT_EQ(rest_answer(), "true");
    EXPECT_EQ(served(), "User-agent: *\nDisallow: /\n");
}

// A hunt group's and a queue's settings with a fixed set of values take
// only those (or empty, "not set"); the other settings of the same request
// still take.
TEST_F(rest_refusals_program, a_hunt_group_and_a_queue_take_only_the_values_of_their_fixed_sets)
{
    ASSERT_NO_FATAL_FAILURE(start_fresh());
    ASSERT_EQ(ask(admin, "POST", "rest/domain/example.test/addacc", "{\"type\":\"hunts\",\"account\":\"300\"}"), "200");
    ASSERT_EQ(ask(admin, "POST", "rest/domain/example.test/addacc", "{\"type\":\"acds\",\"account\":\"301\"}"), "200");
    struct change {
        const char* account;
        const char* body;
        const char* logged;  // the refusal, or "" when everything takes
        const char* name;
        const char* reads;
    } changes[] = {
        {"300", "{\"st1_miss\":\"maybe\",\"st1_ext\":\"200\"}",
         "\"st1_miss\" not changed: \"maybe\" is not one of \"true\", \"false\"", "st1_miss", ""},
        {"300", "{\"st1_miss\":\"maybe\"}", "", "st1_ext", "200"},
        {"300", "{\"st1_miss\":\"true\"}", "", "st1_miss", "true"},
        {"300", "{\"ncf\":\"\"}", "", "ncf", ""},
        {"301", "{\"max_call_action\":\"hangup\"}",
         "\"max_call_action\" not changed: \"hangup\" is not one of \"reject\", \"play_audio\", \"redirect\"",
         "max_call_action", ""},
        {"301", "{\"max_call_action\":\"play_audio\",\"multicall\":\"1\"}",
         "\"multicall\" not changed: \"1\" is not one of \"true\", \"false\"", "max_call_action", "play_audio"},
        {"301", "{\"multicall\":\"true\"}", "", "multicall", "true"},
    };
    for (const change& k : changes) {
        const std::string path = std::string("rest/domain/example.test/user_settings/") + k.account;
        SCOPED_TRACE(path + " " + k.body);
        EXPECT_EQ(ask(admin, "POST", path, k.body), "200");
        EXPECT_EQ(rest_answer(), "{}");
        if (*k.logged) {
            EXPECT_TRUE(served_pbx::output_has("REST: POST " + path + ": " + k.logged, 30000))
                << read_whole("output.txt");
        }
        ASSERT_EQ(ask(admin, "GET", path, ""), "200");
        EXPECT_EQ(member(k.name), k.reads) << rest_answer();
    }
}

// A time zone that the zone table does not hold (a typo, another letter
// case) would leave every local time of its level in GMT while the change
// looked made: each route that writes one (the system's, a domain's, an
// extension's and a service flag's) refuses it and says why, keeps the
// value before, and takes a zone of the table and the empty value.
TEST_F(rest_refusals_program, a_time_zone_setting_takes_only_a_zone_of_the_zone_table)
{
    // The zone table comes from the program's data file.
    const std::string binary = PBX_BINARY;
    ASSERT_EQ(run_command("cp " + binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat meltrix.dat && echo copied"),
              "copied\n");
    ASSERT_NO_FATAL_FAILURE(start_fresh());
    ASSERT_EQ(ask(admin, "POST", "rest/domain/example.test/addacc", "{\"type\":\"srvflags\",\"account\":\"300\"}"),
              "200");
    const std::string why = "is no time zone of timezones.xml (\\\"Europe/Berlin\\\", \\\"America/New_York\\\", "
                            "\\\"GMT\\\")";
    const std::string logged_why = "is no time zone of timezones.xml (\"Europe/Berlin\", \"America/New_York\", \"GMT\")";
    struct change {
        const char* path;
        const char* body;
        const char* answer;
        std::string logged;  // the refusal after "REST: POST <path>: ", or "" when the value takes
        const char* read_path;
        const char* name;
        const char* reads;
    } changes[] = {
        {"rest/system/config", "{\"timezone\":\"Europe/Berlin\"}", "{}", "", "rest/system/config", "timezone",
         "Europe/Berlin"},
        {"rest/system/config", "{\"timezone\":\"Europe/berlin\"}", "",
         "\"timezone\": \"Europe/berlin\" " + logged_why + "; this setting is not changed", "rest/system/config",
         "timezone", "Europe/Berlin"},
        {"rest/system/config", "{\"timezone\":\"\"}", "{}", "", "rest/system/config", "timezone", ""},
        {"rest/domain/example.test/settings", "{\"tz\":\"America/New_York\"}", "{}", "",
         "rest/domain/example.test/settings", "tz", "America/New_York"},
        {"rest/domain/example.test/settings", "{\"tz\":\"America/NewYork\"}", "{}",
         "\"tz\": \"America/NewYork\" " + logged_why + "; ignored", "rest/domain/example.test/settings", "tz",
         "America/New_York"},
        {"rest/domain/example.test/user_settings/200", "{\"tz\":\"Asia/Tokyo\"}", "{}", "",
         "rest/domain/example.test/user_settings/200", "tz", "Asia/Tokyo"},
        {"rest/domain/example.test/user_settings/200", "{\"tz\":\"Tokyo\"}", "{}",
         "\"tz\" not changed: \"Tokyo\" " + logged_why, "rest/domain/example.test/user_settings/200", "tz",
         "Asia/Tokyo"},
        {"rest/domain/example.test/account/200/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"tz\",\"value\":\"Nowhere/Atlantis\"}]}", "{}",
         "\"tz\" not changed: \"Nowhere/Atlantis\" " + logged_why, "rest/domain/example.test/user_settings/200",
         "tz", "Asia/Tokyo"},
        {"rest/domain/example.test/account/200/user_settings",
         "{\"table\":\"users\",\"settings\":[{\"name\":\"tz\",\"value\":\"\"}]}", "{}", "",
         "rest/domain/example.test/user_settings/200", "tz", ""},
        // A service flag's schedule runs on its zone's local time.
        {"rest/domain/example.test/user_settings/300", "{\"tz\":\"Europe/Paris\"}", "{}", "",
         "rest/domain/example.test/user_settings/300", "tz", "Europe/Paris"},
        {"rest/domain/example.test/user_settings/300", "{\"tz\":\"CET+1\"}", "{}",
         "\"tz\" not changed: \"CET+1\" " + logged_why, "rest/domain/example.test/user_settings/300", "tz",
         "Europe/Paris"},
    };
    for (const change& k : changes) {
        SCOPED_TRACE(std::string(k.path) + " " + k.body);
        EXPECT_EQ(ask(admin, "POST", k.path, k.body), "200");
        if (*k.answer)
            EXPECT_EQ(rest_answer(), k.answer);
        else
            EXPECT_EQ(rest_answer(), "{\"refused\":{\"timezone\":\"\\\"Europe/berlin\\\" " + why + "\"}}");
        if (!k.logged.empty()) {
            EXPECT_TRUE(served_pbx::output_has("REST: POST " + std::string(k.path) + ": " + k.logged, 30000))
                << read_whole("output.txt");
        }
        ASSERT_EQ(ask(admin, "GET", k.read_path, ""), "200");
        EXPECT_EQ(member(k.name), k.reads) << rest_answer();
    }
}

}  // namespace
