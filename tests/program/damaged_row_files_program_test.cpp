// Start-up over row files that a crash, a disk fault or a hand edit left
// damaged: the program starts and logs each one, the damaged file stays on
// disk as it was, the rows that refer to it (an account's extension and
// aliases, a tenant's accounts) are kept rather than cleaned up as
// dangling, no new row takes the damaged row's number, and once the
// operator puts the file back the next start serves everything again.
#include <signal.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class damaged_row_files_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        // The next test prepares its tenant in this process's tables.
        ctrl_run_mutex.lock("damaged_row_files_program", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("damaged_row_files_program", 2);
        system_test::TearDown();
    }
    void start()
    {
        server = std::make_unique<served_pbx>([] {});
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;
    }
    // The orderly stop, so that every change is on disk.
    void stop()
    {
        ASSERT_EQ(server->stop_with(SIGTERM, 60000), 0) << read_whole("output.txt");
        server.reset();
    }
    std::vector<std::string> account_names(const std::string& domain)
    {
        std::vector<std::string> names;
        if (rest_curl(http_port, {.credentials = "admin:", .path = "rest/domain/" + domain + "/extensions"}) != "200")
            return names;
        const std::string all = rest_answer();
        const std::string key = "\"name\":\"";
        for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1))
            names.push_back(all.substr(at + key.size(), all.find('"', at + key.size()) - at - key.size()));
        std::sort(names.begin(), names.end());
        return names;
    }
    // The row files of the tables that tie accounts to their tenants.
    static std::map<std::string, std::string> account_files()
    {
        std::map<std::string, std::string> files;
        const std::string list = run_command("ls domains/*.xml domain_alias/*.xml users/*.xml extensions/*.xml "
                                             "user_alias/*.xml 2>/dev/null");
        for (size_t at = 0; at < list.size();) {
            const size_t end = list.find('\n', at);
            const std::string name = list.substr(at, end - at);
            files[name] = read_whole(name);
            at = end == std::string::npos ? list.size() : end + 1;
        }
        return files;
    }
    // The row file of the tenant whose name it holds.
    static std::string file_holding(const std::string& folder, const std::string& text)
    {
        std::string name = run_command("grep -l '" + text + "' " + folder + "/*.xml | head -1");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name;
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0;
};

TEST_F(damaged_row_files_program, a_damaged_row_file_costs_only_its_own_row_until_it_is_mended)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", ""}},
                                  {}, {}),
              0);
    // A second tenant with an account of its own, made as an administrator
    // would.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/domains",
                                    .body = "[\"other.com\"]"}),
              "200");
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/domain/other.com/addacc",
                                    .body = "{\"type\":\"extensions\",\"account_ext\":\"50\",\"password\":\"Pass-50-x\"}"}),
              "200")
        << rest_answer();
    ASSERT_EQ(account_names("other.com"), (std::vector<std::string>{"50"}));
    ASSERT_NO_FATAL_FAILURE(stop());

    // Account 41's row cut in the middle of a cell, the second tenant's row
    // overwritten with bytes that are no row at all.
    const std::string account = file_holding("user_alias", ">41<").empty()
                                    ? std::string()
                                    : "users/" + run_command("sed -n 's/.*<user>\\([0-9]*\\)<.*/\\1/p' " +
                                                             file_holding("user_alias", ">41<") + " | tr -d '\\n'") +
                                          ".xml";
    const std::string tenant = file_holding("domains", "other.com");
    ASSERT_FALSE(tenant.empty());
    ASSERT_TRUE(path_exists(account)) << account;
    const std::map<std::string, std::string> before = account_files();
    const std::string account_row = read_whole(account);
    const std::string tenant_row = read_whole(tenant);
    const std::map<std::string, std::string> damage = {
        {account, account_row.substr(0, account_row.size() / 2)},
        {tenant, std::string("\x7f\x01garbage\xff\x00", 11)},
    };
    for (const auto& [name, content] : damage)
        write_whole(name, content);

    ASSERT_NO_FATAL_FAILURE(start());
    for (const auto& [name, content] : damage)
        EXPECT_TRUE(served_pbx::output_has("Row file " + name + " is damaged, not loading it", 60000)) << name;
    EXPECT_EQ(account_names("example.com"), (std::vector<std::string>{"40", "42"}));
    // A new account takes a row number of its own.
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/domain/example.com/addacc",
                                    .body = "{\"type\":\"extensions\",\"account_ext\":\"43\",\"password\":\"Pass-43-x\"}"}),
              "200")
        << rest_answer();
    EXPECT_EQ(account_names("example.com"), (std::vector<std::string>{"40", "42", "43"}));
    ASSERT_NO_FATAL_FAILURE(stop());
    const std::map<std::string, std::string> after = account_files();
    for (const auto& [name, content] : before)
        EXPECT_EQ(after.count(name), 1u) << name << " was removed\n" << read_whole("output.txt");
    for (const auto& [name, content] : damage)
        EXPECT_EQ(read_whole(name), content) << name << " stays as it was for the operator";

    // Mended from a copy: every account of both tenants is back.
    write_whole(account, account_row);
    write_whole(tenant, tenant_row);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(account_names("example.com"), (std::vector<std::string>{"40", "41", "42", "43"}));
    EXPECT_EQ(account_names("other.com"), (std::vector<std::string>{"50"}));
}

} // namespace
