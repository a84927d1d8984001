// A configuration restore cut short: the started program restores a backup
// of a few thousand accounts and is killed (SIGKILL) at points of the
// restore that it reaches through its test pause (while unpacking, during
// the switch, after it). Every start afterwards serves either the tenants
// before the restore or the restored ones, whole, and its sanity check
// deletes nothing. An archive with a member that cannot be written leaves
// the configuration as it was.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "db/schema.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/tar_writer.h"
#include "system/threads.h"

namespace {

constexpr int account_count = 3000;

class config_restore_kill : public system_test {
protected:
    void TearDown() override
    {
        unsetenv("PBX_TEST_RESTORE_PAUSE");
        server.reset();
        wait_upload();
        ctrl_run_mutex.lock("config_restore_kill", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("config_restore_kill", 2);
        system_test::TearDown();
    }
    void prepare()
    {
        if (run_command("command -v curl").empty())
            SKIP_FOR_MISSING_TOOL() << "curl is not installed";
        std::vector<call_account> accounts;
        for (int i = 0; i < account_count; i++)
            accounts.push_back({std::to_string(10000 + i), "secret-" + std::to_string(i), ""});
        ASSERT_GT(prepare_call_tables("example.com", accounts, {}, {}), 0);
        server = std::make_unique<served_pbx>([] {});
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;
        login();
    }
    // Starts the program again over the same folder and settings.
    void restart()
    {
        server = std::make_unique<served_pbx>([] {});
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        const int port = http_port;
        ASSERT_TRUE(wait_until([&] { return rest_curl(port, {.path = "rest/system/config"}) != "000"; }, 120000))
            << read_whole("output.txt");
        login();
    }
    void login()
    {
        cookie = admin_session_cookie(http_port);
        ASSERT_FALSE(cookie.empty()) << read_whole("output.txt");
    }
    // The restore form's post, on a thread of its own: the program may
    // never answer (it is killed meanwhile).
    void upload_in_background(const std::string& file)
    {
        if (uploader.joinable())
            uploader.join();
        const std::string command = "curl -s --max-time 600 -o /dev/null -w '%{http_code}' -H 'Cookie: " + cookie +
                                    "' -F savetar=1 -F 'tar=@" + file + ";type=application/x-tar' 'http://127.0.0.1:" +
                                    std::to_string(http_port) + "/system.htm' > upload-status.txt";
        uploader = std::thread([command] { run_command(command); });
    }
    void wait_upload()
    {
        if (uploader.joinable())
            uploader.join();
    }
    std::vector<std::string> domain_names()
    {
        std::vector<std::string> names;
        for (auto& d : server->records("domains"))
            names.push_back(d["name"]);
        std::sort(names.begin(), names.end());
        return names;
    }
    int alias_count() { return int(server->records("user_alias").size()); }
    void add_second_domain()
    {
        ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/domains",
                                        .body = "[\"second.test\"]"}),
                  "200")
            << rest_answer();
        ASSERT_EQ(domain_names(), (std::vector<std::string>{"example.com", "second.test"}));
    }
    // What a start must serve: the tenants before the restore or the
    // restored ones, whole, with nothing deleted by the sanity check.
    std::string served_state()
    {
        const std::string output = read_whole("output.txt");
        EXPECT_EQ(output.find("Database sanity check: Deleting"), std::string::npos) << output.substr(0, 4000);
        EXPECT_EQ(output.find("Removing alias"), std::string::npos);
        EXPECT_EQ(alias_count(), account_count);
        const std::vector<std::string> names = domain_names();
        if (names == std::vector<std::string>{"example.com"})
            return "restored";
        if (names == std::vector<std::string>{"example.com", "second.test"})
            return "old";
        ADD_FAILURE() << "neither configuration: " << names.size() << " domains";
        return "neither";
    }

    std::unique_ptr<served_pbx> server;
    std::thread uploader;
    std::string cookie;
    int sip_port = 0, http_port = 0;
};

TEST_F(config_restore_kill, every_start_after_a_kill_serves_one_configuration_whole)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/config",
                                    .body = "{\"max_tar\":\"200000000\"}"}),
              "200");
    ASSERT_EQ(run_command("curl -s --max-time 120 -o backup.tar -w '%{http_code}' -H 'Cookie: " + cookie +
                          "' 'http://127.0.0.1:" + std::to_string(http_port) + "/pbx.tar'"),
              "200");
    ASSERT_GT(read_whole("backup.tar").size(), size_t(account_count) * 512);
    // The configuration before each restore has one tenant more.
    ASSERT_NO_FATAL_FAILURE(add_second_domain());

    struct kill_point {
        const char* pause;
        const char* after_start;  // what the next start logs about it
        const char* expected;
    } points[] = {
        {"unpack", "Configuration: Removed a restore that was cut short before its switch", "old"},
        {"switch", "Configuration: Completing a restore that was cut short during its switch", "restored"},
        {"after", nullptr, "restored"},
    };
    for (const kill_point& point : points) {
        SCOPED_TRACE(point.pause);
        setenv("PBX_TEST_RESTORE_PAUSE", point.pause, 1);
        ASSERT_EQ(server->stop_with(SIGTERM, 120000), 0);
        ASSERT_NO_FATAL_FAILURE(restart());
        unsetenv("PBX_TEST_RESTORE_PAUSE");
        upload_in_background("backup.tar");
        ASSERT_TRUE(served_pbx::output_has(std::string("Configuration: Test pause at ") + point.pause, 300000))
            << read_whole("upload-status.txt") << "\n" << read_whole("output.txt").substr(0, 20000);
        ASSERT_EQ(server->stop_with(SIGKILL, 60000), 128 + SIGKILL);
        wait_upload();
        ASSERT_NO_FATAL_FAILURE(restart());
        if (point.after_start) {
            EXPECT_TRUE(served_pbx::output_has(point.after_start, 1000)) << read_whole("output.txt");
        }
        EXPECT_EQ(served_state(), point.expected);
        EXPECT_FALSE(path_exists(".restore")) << "the staging folder is gone";
        // A second start serves the same.
        ASSERT_EQ(server->stop_with(SIGTERM, 120000), 0);
        ASSERT_NO_FATAL_FAILURE(restart());
        EXPECT_EQ(served_state(), point.expected);
        if (domain_names().size() == 1) {
            ASSERT_NO_FATAL_FAILURE(add_second_domain());
        }
    }

    // An archive whose second member cannot be written (its folder is the
    // first member, a file): refused, and nothing changes.
    tar_writer tar;
    tar_add_file(tar, str("users/99999.xml"), str("<row/>"));
    tar_add_file(tar, str("users/99999.xml/inside.xml"), str("<row/>"));
    std::list<str> pieces;
    tar_finish(tar, pieces);
    write_whole("refused.tar", to_std(tar_join(pieces)));
    upload_in_background("refused.tar");
    EXPECT_TRUE(served_pbx::output_has("Configuration: Could not unpack users/99999.xml/inside.xml", 120000))
        << read_whole("output.txt");
    EXPECT_EQ(served_state(), "old");
    EXPECT_FALSE(path_exists(".restore"));
    EXPECT_FALSE(path_exists("users/99999.xml"));
    ASSERT_EQ(server->stop_with(SIGTERM, 120000), 0);
    ASSERT_NO_FATAL_FAILURE(restart());
    EXPECT_EQ(served_state(), "old");
}

}  // namespace
