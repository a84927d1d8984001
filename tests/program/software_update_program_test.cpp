// The software update through the started program: the administrator posts
// the URL of an update list to rest/system/swupdate and reads the state
// back. The list and the files come from a python HTTPS stand-in whose
// certificate's authority is a trusted ("server") row of the program's
// certificate table; a list over plain HTTP, or one that names a file
// without its MD5, changes no file and ends without success.
#include <memory>
#include <string>

#include "core/mutex.h"
#include "crypto/hash.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/file_http_peer.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class software_update_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        https.reset();
        ctrl_run_mutex.lock("software_update_program", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("software_update_program", 2);
        system_test::TearDown();
    }
    void start_program()
    {
        if (run_command("command -v curl").empty())
            SKIP_FOR_MISSING_TOOL() << "curl is not installed";
        ASSERT_GT(prepare_call_tables("example.com", {}, {}, {}), 0);
        ctrl_run_mutex.lock("software_update_program", 3);
        const int row = tbl_certificates.new_row(true);
        tbl_certificates.set(row, col::certificates::subject, str(file_http_peer::authority_name), save::now);
        tbl_certificates.set(row, col::certificates::public_, str(file_http_peer::authority_pem().c_str()), save::now);
        tbl_certificates.set(row, col::certificates::type, str("server"), save::now);
        ctrl_run_mutex.unlock("software_update_program", 4);
        ASSERT_EQ(run_command("mkdir -p www && echo made"), "made\n");
        // The program's process is made before any peer's thread runs.
        server = std::make_unique<served_pbx>([] {});
        https = std::make_unique<file_http_peer>("updates", "www", true);
        ASSERT_FALSE(https->port.empty());
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why << read_whole("output.txt");
    }
    // Starts the update of the list URL and waits until the program says it
    // has finished; the last state read.
    std::string update(const std::string& url)
    {
        EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/swupdate",
                                        .body = "{\"url\":\"" + url + "\"}"}),
                  "200")
            << rest_answer();
        std::string state;
        EXPECT_TRUE(wait_until(
            [&] {
                rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/swupdate"});
                state = rest_answer();
                return state.find("\"finished\":true") != std::string::npos;
            },
            120000))
            << state << read_whole("output.txt");
        return state;
    }
    static std::string md5_of(const std::string& text)
    {
        return to_std(md5_hex(str(text.data(), int(text.size()))));
    }

    std::unique_ptr<file_http_peer> https;
    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(software_update_program, a_list_with_hashes_over_verified_https_installs)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || HasFatalFailure())
        return;
    const std::string tool = "#!/bin/sh\necho updated\n", page = "<html>new</html>";
    write_whole("www/tool.sh", tool);
    write_whole("www/page.htm", page);
    write_whole("obsolete.txt", "old");
    write_whole("www/list.xml", "<?xml version=\"1.0\"?><update-list><delete name=\"obsolete.txt\"/>"
                                "<file link=\"" + https->url("/tool.sh") + "\" name=\"tools/tool.sh\" hash=\"" +
                                    md5_of(tool) + "\" type=\"executable\"/>"
                                "<file link=\"" + https->url("/page.htm") + "\" name=\"html/page.htm\" hash=\"" +
                                    md5_of(page) + "\"/></update-list>");
    EXPECT_EQ(update(https->url("/list.xml")),
              "{\"total\":3,\"done\":3,\"initiated\":true,\"finished\":true,\"success\":true}");
    EXPECT_EQ(read_whole("tools/tool.sh"), tool);
    EXPECT_EQ(read_whole("html/page.htm"), page);
    EXPECT_FALSE(path_exists("obsolete.txt"));
    EXPECT_TRUE(served_pbx::output_has("Writing file tools/tool.sh with hash " + md5_of(tool), 30000));
}

TEST_F(software_update_program, a_plain_http_list_or_a_file_without_hash_changes_no_file)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || HasFatalFailure())
        return;
    const std::string page = "<html>evil</html>";
    write_whole("www/evil.js", page);
    write_whole("kept.txt", "kept");
    file_http_peer plain("plain-updates", "www");
    ASSERT_FALSE(plain.port.empty());
    const std::string hashed = "<file link=\"" + https->url("/evil.js") + "\" name=\"html/evil.js\" hash=\"" +
                               md5_of(page) + "\"/>";
    struct refusal_case {
        std::string list;  // the list's text, served by both servers
        std::string url;
        std::string line;
    } cases[] = {
        {"<update-list><delete name=\"kept.txt\"/>" + hashed + "</update-list>", plain.url("/list.xml"),
         "Software update error: the update list " + plain.url("/list.xml") + " is not fetched over HTTPS"},
        {"<update-list><delete name=\"kept.txt\"/><file link=\"" + https->url("/evil.js") +
             "\" name=\"html/evil.js\"/></update-list>",
         https->url("/list.xml"),
         "No MD5 fingerprint for file " + https->url("/evil.js") + ", not written"},
    };
    for (const refusal_case& c : cases) {
        write_whole("www/list.xml", c.list);
        EXPECT_EQ(update(c.url), "{\"total\":" + std::string(c.url == plain.url("/list.xml") ? "0" : "2") +
                                     ",\"done\":0,\"initiated\":true,\"finished\":true,\"success\":false}")
            << c.url;
        EXPECT_TRUE(served_pbx::output_has(c.line, 30000)) << c.line;
        EXPECT_FALSE(path_exists("html/evil.js")) << c.url;
        EXPECT_EQ(read_whole("kept.txt"), "kept") << c.url;
    }
}

}  // namespace
