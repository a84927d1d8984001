// The texts of the web interface through the HTTP request handler:
// translation entries of several files, the language and time-zone lists,
// the system copies of web files and the translation edit mode.
#include <unistd.h>

#include "admin_stand.h"
#include "core/file.h"
#include "net/dictionary.h"

namespace {

class web_texts_endpoints_test : public admin_stand {
protected:
    void SetUp() override
    {
        admin_stand::SetUp();
        translation_dictionary().clear();
        set_translation(str("a"), str("K1"), str("en"), str("One"));
        set_translation(str("a"), str("K2"), str("en"), str("Two \"quoted\""));
        set_translation(str("a"), str("K1"), str("de"), str("Eins"));
        set_translation(str("a"), str("K3"), str("de"), str("Drei"));
        set_translation(str("b"), str("X"), str("en"), str("Ex"));
        set_translation(str("g"), str("copyright"), str("en"), str("stale"));
        set_translation(str("g"), str("de"), str("en"), str("German"));
        set_translation(str("g"), str("de"), str("fr"), str("Allemand"));
        ctrl_write_registry(setting::app_copyright, str("(c) now"), false);
    }
    void TearDown() override
    {
        translation_dictionary().clear();
        admin_stand::TearDown();
    }
};

TEST_F(web_texts_endpoints_test, translations_of_several_files_fall_back_to_english)
{
    const std::string nobody;
    struct row {
        const char* path;
        const char* answer;
    } rows[] = {
        {"/rest/system/translation/de/a.htm,b.htm",
         "{\"a.htm#K1\":\"Eins\",\"a.htm#K2\":\"Two \\\"quoted\\\"\",\"b.htm#X\":\"Ex\"}"},
        {"/rest/system/translation/en/a.htm", "{\"a.htm#K1\":\"One\",\"a.htm#K2\":\"Two \\\"quoted\\\"\"}"},
        // Empty pieces of the list are dropped; unknown files give nothing.
        {"/rest/system/translation/de/,b.js,,nothing.htm", "{\"b.js#X\":\"Ex\"}"},
        {"/rest/system/translation/de/g", "{\"g#copyright\":\"(c) now\",\"g#de\":\"German\"}"},
        {"/rest/system/translation/de/nothing.htm", "{}"},
    };
    for (const row& r : rows) {
        const std::string answer = ask("GET", r.path, "", nobody);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok") << r.path;
        EXPECT_EQ(body_of(answer), r.answer) << r.path;
    }
    EXPECT_EQ(status_of(ask("POST", "/rest/system/translation/de/a.htm", "", system_admin)),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 1u);
}

TEST_F(web_texts_endpoints_test, localization_lists_languages_and_zones_without_login)
{
    ctrl_write_registry(setting::languages_tones, str("en de"), false);
    ctrl_write_registry(setting::languages_web, str("en fr"), false);
    ctrl_write_registry(setting::languages_audio, str("nl en"), false);
    const std::string plain = body_of(ask("GET", "/rest/system/localization", "", ""));
    EXPECT_EQ(plain.rfind("{\"ivr\":[\"ar\",\"au\",\"ca\",\"de\",\"en\",\"fr\",\"gr\",\"jp\",\"nl\",\"uk\"],"
                          "\"tone\":[\"en\",\"de\"],\"web\":[\"en\",\"fr\"],\"zones\":[",
                          0),
              0u)
        << plain;
    const std::string french = body_of(ask("GET", "/rest/system/localization/fr", "", ""));
    EXPECT_NE(french.find("\"tone\":[{\"en\":"), std::string::npos) << french;
    EXPECT_NE(french.find("{\"de\":\"Allemand\"}"), std::string::npos) << french;
    EXPECT_NE(french.find(",\"zones\":["), std::string::npos) << french;
    EXPECT_EQ(status_of(ask("DELETE", "/rest/system/localization", "", system_admin)), "HTTP/1.1 404 Not Found");
}

TEST_F(web_texts_endpoints_test, the_system_copy_of_a_web_file_is_read_and_replaced)
{
    const std::string name = "texts-test-" + std::to_string(getpid()) + ".htm";
    const std::string path = "/rest/system/pagetemplate/" + name;
    EXPECT_EQ(body_of(ask("POST", path, "\"<p>first</p>\"", system_admin)), "{}");
    const int row = tbl_webpages.find_first_3col(col::webpages::name, str(name.c_str()), col::webpages::domain, str(),
                                                 col::webpages::user, str());
    ASSERT_NE(row, 0);
    EXPECT_EQ(text(tbl_webpages.get(row, col::webpages::content)), "<p>first</p>");
    EXPECT_EQ(text(tbl_webpages.get(row, col::webpages::timestamp)).substr(text(tbl_webpages.get(row, col::webpages::timestamp)).size() - 4), " GMT");
    EXPECT_EQ(body_of(ask("GET", path, "", system_admin)), "\"<p>first</p>\"");
    // The same row takes the next content; a body that is no JSON string
    // is refused with why, and the stored page stays.
    EXPECT_EQ(body_of(ask("PUT", path, "\"second\"", main_admin)), "{}");
    EXPECT_EQ(text(tbl_webpages.get(row, col::webpages::content)), "second");
    struct unreadable {
        const char* body;
        const char* reason;
    } unreadable_bodies[] = {
        {"raw text", "the body is no JSON string (the page's text); nothing stored"},
        {"{\"content\":\"<p>x</p>\",\"comment\":\"c\"}", "the body is a JSON object; this route takes"},
        {"", "the body is no JSON string (the page's text); nothing stored"},
        {"[\"x\"]", "the body is no JSON string (the page's text); nothing stored"},
    };
    for (const unreadable& u : unreadable_bodies) {
        const std::string answer = ask("POST", path, u.body, system_admin);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 400 Bad Request") << u.body;
        EXPECT_EQ(body_of(answer).rfind(u.reason, 0), 0u) << body_of(answer);
        EXPECT_EQ(text(tbl_webpages.get(row, col::webpages::content)), "second") << u.body;
    }
    EXPECT_EQ(tbl_webpages.count_2col(col::webpages::name, str(name.c_str()), col::webpages::domain, str()), 1);
    // The built-in file is not the stored copy: nothing has that name.
    EXPECT_EQ(body_of(ask("GET", "/rest/system/pagedefault/" + name, "", system_admin)), "\"\"");

    struct refusal {
        const char* method;
        std::string target;
        const std::string* who;
        const char* status;
    } refusals[] = {
        {"GET", path, &domain_admin, "HTTP/1.1 403 Permission Denied"},
        {"POST", path, &domain_admin, "HTTP/1.1 403 Permission Denied"},
        {"DELETE", path, &system_admin, "HTTP/1.1 404 Not Found"},
        {"GET", "/rest/system/pagedefault/" + name, &domain_admin, "HTTP/1.1 403 Permission Denied"},
        {"POST", "/rest/system/pagedefault/" + name, &system_admin, "HTTP/1.1 404 Not Found"},
        {"POST", "/rest/system/pagetemplate/..%2Fpbx.xml", &system_admin, "HTTP/1.1 400 Bad Request"},
        {"POST", "/rest/system/pagetemplate/.hidden", &system_admin, "HTTP/1.1 400 Bad Request"},
    };
    for (const refusal& r : refusals)
        EXPECT_EQ(status_of(ask(r.method, r.target, "\"x\"", *r.who)), r.status) << r.method << " " << r.target;
    EXPECT_EQ(tbl_webpages.find_first(col::webpages::name, str(".hidden")), 0);
    EXPECT_EQ(logged("REST: Unsupported call for domain admins").size(), 2u);
}

TEST_F(web_texts_endpoints_test, the_edit_mode_lives_in_the_session)
{
    const std::string language = "zz";
    const std::string report = "missing-all-" + language + ".csv";
    unlink(report.c_str());
    web_session& s = make_session("s1", web_level_administrator, 0, 0);
    s.value(str("lang")) = str(language.c_str());
    const std::string cookie = "Cookie: session=s1\r\n";
    EXPECT_EQ(body_of(ask("GET", "/rest/system/langedit", "", cookie)), "false");
    EXPECT_EQ(body_of(ask("POST", "/rest/system/langedit", "{\"editmode\":\"true\"}", cookie)), "true");
    EXPECT_EQ(text(web_sessions[str("s1")].value(str("editmode"))), "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/langedit/anything", "", cookie)), "true");
    // Switching it on wrote what the session's language lacks.
    EXPECT_TRUE(file_exists(str(report.c_str())));
    unlink(report.c_str());
    unlink(("missing-all-" + language + ".sql").c_str());
    unlink(("missing-user-" + language + ".sql").c_str());
    unlink(("missing-user-" + language + ".csv").c_str());
    EXPECT_EQ(body_of(ask("PUT", "/rest/system/langedit/x", "{\"editmode\":true}", cookie)), "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/langedit", "", cookie)), "false");
    EXPECT_FALSE(file_exists(str(report.c_str())));
    // Basic credentials alone keep no mode.
    EXPECT_EQ(body_of(ask("POST", "/rest/system/langedit", "{\"editmode\":\"true\"}", system_admin)), "true");
    EXPECT_EQ(body_of(ask("GET", "/rest/system/langedit", "", system_admin)), "false");
    EXPECT_EQ(status_of(ask("GET", "/rest/system/langedit", "", domain_admin)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(ask("DELETE", "/rest/system/langedit", "", cookie)), "HTTP/1.1 404 Not Found");
    unlink(report.c_str());
    unlink(("missing-all-" + language + ".sql").c_str());
}

} // namespace
