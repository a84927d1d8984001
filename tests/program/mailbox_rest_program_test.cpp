// A user's mailbox over REST against the started program: the list and its
// counts, a message played whole and in byte ranges (curl), the signed link
// of a voicemail e-mail (sha256sum), and the deletion of a message's copies.
#include <map>
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class mailbox_rest_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // The answer's status code; body.txt and headers.txt hold the rest.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& options = "")
    {
        return rest_curl(http_port, {.credentials = credentials,
                                     .method = method,
                                     .path = path,
                                     .head_file = "headers.txt",
                                     .options = options});
    }

    static int message(int owner, const char* type, const char* isnew, const char* callid, const char* file)
    {
        const int row = tbl_messages.new_row(true);
        tbl_messages.set(row, col::messages::user, str(owner, 0), save::later);
        tbl_messages.set(row, col::messages::type, str(type), save::later);
        tbl_messages.set(row, col::messages::new_, str(isnew), save::later);
        tbl_messages.set(row, col::messages::callid, str(callid), save::later);
        tbl_messages.set(row, col::messages::from, str("\"Carl\" <sip:0301234@example.com>"), save::later);
        tbl_messages.set(row, col::messages::filename, str(file), save::now);
        return row;
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

TEST_F(mailbox_rest_program, a_message_is_listed_played_in_ranges_linked_and_deleted_with_its_copies)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    server = std::make_unique<served_pbx>([] {});
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_NE(domain, 0);
    write_whole("recordings-fax.pdf", "%PDF-1.4 fax");
    ASSERT_EQ(run_command("mkdir -p recordings && mv recordings-fax.pdf recordings/f1.pdf && sox -n -r 8000 -c 1 -b 16 -e signed-integer recordings/m1.wav "
                          "synth 2 sine 440 2>&1; echo $?"),
              "0\n");
    const std::string wav = read_whole("recordings/m1.wav");
    ASSERT_GT(wav.size(), 30000u);
    ctrl_run_mutex.lock("mailbox_rest_program", 1);
    const int a40 = find_account(domain, str("40")), a41 = find_account(domain, str("41"));
    tbl_extensions.set(tbl_users.get(a40, col::users::id).to_int(), col::extensions::app_pass, str("App-key-40"),
                       save::now);
    const int voicemail = message(a40, "vmail", "true", "call-1", "recordings/m1.wav");
    message(a40, "fax", "true", "call-2", "recordings/f1.pdf");
    message(a41, "vmail", "true", "call-1", "recordings/m1.wav");
    message(9999, "vmail", "true", "call-1", "recordings/m1.wav");
    ctrl_run_mutex.unlock("mailbox_rest_program", 2);

    int sip_port = 0;
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;

    const std::string admin = "admin:";
    const std::string list = "rest/user/40@example.com/messages";
    EXPECT_EQ(curl(admin, "GET", list), "200");
    EXPECT_EQ(read_whole("body.txt"), "2");
    EXPECT_EQ(curl(admin, "GET", list + "?api=2"), "200");
    EXPECT_EQ(read_whole("body.txt"), "{\"total\":2,\"new\":1}");
    EXPECT_EQ(curl(admin, "GET", list + "?api=2&page=1&size=5000"), "200");
    const std::string page = read_whole("body.txt");
    EXPECT_NE(page.find("\"page\":\"1\",\"size\":\"5000\""), std::string::npos) << page;
    EXPECT_NE(page.find("\"cnam\":\"Carl\""), std::string::npos) << page;
    EXPECT_LT(page.find("\"type\":\"fax\""), page.find("\"type\":\"vmail\"")) << page;
    EXPECT_EQ(curl(admin, "GET", list + "?page=2&size=1"), "200");
    EXPECT_EQ(read_whole("body.txt").rfind("{\"" + std::to_string(voicemail) + "\":{\"start\":", 0), 0u)
        << read_whole("body.txt");

    // Played whole, and in ranges.
    const std::string one = "rest/user/40@example.com/message/" + std::to_string(voicemail);
    EXPECT_EQ(curl(admin, "GET", one), "200");
    EXPECT_EQ(run_command("sox -t wav body.txt -n stat 2>&1 | grep -c 'Length (seconds)'"), "1\n");
    struct range {
        const char* option;
        const char* status;
        std::string content_range;
        size_t length;
    };
    const size_t size = wav.size();
    const range ranges[] = {
        {"-r 0-1", "206", "bytes 0-1/" + std::to_string(size), 2},
        {"-r -500", "206", "bytes " + std::to_string(size - 500) + "-" + std::to_string(size - 1) + "/" +
                              std::to_string(size), 500},
        {"-r 9999999-", "416", "bytes */" + std::to_string(size), 0},
    };
    for (const range& r : ranges) {
        EXPECT_EQ(curl(admin, "GET", one, r.option), r.status) << r.option;
        EXPECT_NE(read_whole("headers.txt").find("Content-Range: " + r.content_range + "\r\n"), std::string::npos)
            << r.option << read_whole("headers.txt");
        EXPECT_EQ(read_whole("body.txt").size(), r.length) << r.option;
    }
    EXPECT_EQ(read_whole("body.txt"), "");
    EXPECT_EQ(curl(admin, "GET", one, "-r -500"), "206");
    EXPECT_EQ(read_whole("body.txt"), wav.substr(size - 500));

    // The signed link of a voicemail e-mail: no login needed until it
    // expires; nothing may be changed or appended.
    const std::string expiry = std::to_string(time(nullptr) + 1800) + ".000";
    const std::string id = std::to_string(voicemail);
    const std::string signature =
        run_command("printf '%s' '40@example.com:App-key-40:" + id + ":" + expiry + "' | sha256sum | cut -c1-64");
    const std::string sig = signature.substr(0, 64);
    std::string altered = sig;
    altered[5] = altered[5] == '0' ? '1' : '0';
    const std::string base = "rest/user/40@example.com/message/" + id + "/";
    struct link {
        std::string path;
        const char* status;
    };
    const link links[] = {
        {base + expiry + "/" + sig + ".wav", "200"},
        {base + expiry + "/" + altered + ".wav", "403"},
        {base + "1000.000/" + sig + ".wav", "403"},
        {base + expiry + "0/" + sig + ".wav", "403"},
        {"rest/user/40@example.com/message/" + id + "0/" + expiry + "/" + sig + ".wav", "403"},
        {base + expiry, "403"},
    };
    for (const link& l : links)
        EXPECT_EQ(curl("", "GET", l.path), l.status) << l.path;

    // The message goes with its copy in the domain; another domain's row of
    // the same call stays.
    const int before = server->row_count("messages");
    EXPECT_EQ(curl("41:x", "DELETE", one), "403");
    EXPECT_EQ(curl(admin, "DELETE", one), "200");
    EXPECT_EQ(read_whole("body.txt"), "true");
    EXPECT_EQ(server->row_count("messages"), before - 2);
    EXPECT_EQ(curl(admin, "GET", one), "404");
    EXPECT_EQ(curl(admin, "PUT", list), "404");
}

} // namespace
