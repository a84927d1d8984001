// Phones fetch their files from the started program over HTTP and HTTPS
// (curl): the plug-and-play description and the template are stored
// copies, the devices rows of table "macs". In a provisioning window a
// phone needs no credentials; otherwise the device's Digest credentials
// open it, and a tenant's web password opens no other tenant's phone. The
// copies kept on disk and the log show no password.
#include <filesystem>
#include <memory>
#include <string>

#include "core/codec.h"
#include "crypto/hash.h"
#include "core/clock.h"
#include "core/time_text.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const char* const device_mac = "000413CCCCCC";
const char* const other_mac = "000413BBBBBB";

class provisioning_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    static void store(const char* name, const std::string& content)
    {
        const int row = tbl_webpages.new_row(true);
        tbl_webpages.set(row, col::webpages::name, str(name), save::now);
        tbl_webpages.set(row, col::webpages::content, str(content.c_str()), save::now);
    }
    static void device(const char* mac, const std::string& users, int domain, const char* pass)
    {
        const int row = tbl_macs.new_row(true);
        tbl_macs.set(row, col::macs::adr, str(mac), save::now);
        tbl_macs.set(row, col::macs::user, str(users.c_str()), save::now);
        tbl_macs.set(row, col::macs::domain, str(domain, 0), save::now);
        tbl_macs.set(row, col::macs::pass, str(pass), save::now);
    }
    static void entry(int domain, int owner, const char* first, const char* last, const char* company,
                      const char* number, const char* speed)
    {
        const int row = tbl_adrbook.new_row(true);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::user, owner ? str(owner, 0) : str(), save::later);
        tbl_adrbook.set(row, col::adrbook::first, str(first), save::later);
        tbl_adrbook.set(row, col::adrbook::name, str(last), save::later);
        tbl_adrbook.set(row, col::adrbook::company, str(company), save::later);
        tbl_adrbook.set(row, col::adrbook::number, str(number), save::later);
        tbl_adrbook.set(row, col::adrbook::speed, str(speed), save::now);
    }
    static void set_extension(int account, const char* column, const std::string& value)
    {
        const int ext = tbl_users.get(account, col::users::id).to_int();
        tbl_extensions.set(ext, str(column), str(value.c_str()), save::now);
    }

    void start()
    {
        server = std::make_unique<served_pbx>([] {});
        const int domain = prepare_call_tables("example.com", {{"41", "sip-pass-41", ""}, {"42", "sip-pass-42", ""}},
                                               {}, {});
        ASSERT_NE(domain, 0);
        ctrl_run_mutex.lock("provisioning_program", 1);
        a41 = find_account(domain, str("41"));
        a42 = find_account(domain, str("42"));
        ext41 = tbl_users.get(a41, col::users::id).to_int();
        set_extension(a41, "web_pass", "web-pass-41");
        create_domain({str("other.com")});
        const int other = find_domain_alias(str("other.com"));
        const int b51 = create_user(other, 0, {str("51")}, str("extensions"), true, false).to_int();
        const int ext = tbl_extensions.new_row(true);
        tbl_extensions.set(ext, col::extensions::password, str("sip-pass-51"), save::now);
        tbl_users.set(b51, col::users::id, str(ext, 0), save::now);
        const std::string both = std::to_string(a41) + " " + std::to_string(a42);
        device(device_mac, both, domain, "macpass-c");
        device(other_mac, std::to_string(b51), other, "macpass-b");
        store("pnp.xml", "<plug-and-play><file name=\"phone.cfg\"><vendor>Acme</vendor>"
                         "<authenticate>Digest</authenticate><pattern mac=\"0\">############.cfg</pattern>"
                         "</file><file name=\"query.cfg\"><vendor>Acme</vendor><uamac>1</uamac>"
                         "<pattern>query.cfg</pattern><uri-username>user</uri-username>"
                         "<uri-password>pass</uri-password></file><file name=\"mixed.cfg\"><vendor>Acme</vendor>"
                         "<uamac>1</uamac><pattern>mixed.cfg</pattern><uri-username>UserName</uri-username>"
                         "<uri-password>PassWord</uri-password></file><file name=\"dir.xml\" encoding=\"xml\">"
                         "<vendor>Acme</vendor><pattern mac=\"4\">dir-############.xml</pattern></file>"
                         // A firmware image and the file that names its hash.
                         "<file name=\"fw.bin\" encoding=\"binary\"><vendor>Acme</vendor><anonymous>true</anonymous>"
                         "<pattern>fw.bin</pattern></file><file name=\"fw.cfg\"><vendor>Acme</vendor>"
                         "<anonymous>true</anonymous><pattern>fw.cfg</pattern></file>"
                         // What a phone uploads (its log) is kept, not answered.
                         "<file name=\"upload.log\"><vendor>Acme</vendor><anonymous>true</anonymous><log>true</log>"
                         "<pattern mac=\"0\">############.log</pattern></file>"
                         "</plug-and-play>");
        store("phone.cfg", "mac={mac}\n{loop-start}user{lc}={account} pass{lc}={password}\n{loop-end}");
        store("query.cfg", "user={account}\n");
        store("mixed.cfg", "user={account}\n");
        // The phone's directory: the entries of its accounts' address books.
        store("dir.xml", "<dir><outside>{adrbook-number}</outside>{adrbook-start}<e><n>{adrbook-name}</n>"
                         "<f>{adrbook-first-name}</f><l>{adrbook-last-name}</l><t>{adrbook-number}</t>"
                         "<s>{adrbook-speed}</s><a>{account}</a></e>\n{adrbook-end}</dir>");
        entry(domain, a41, "Paul", "Private", "", "+4930555001", "*12");
        entry(domain, a42, "Quinn", "Quiet", "", "+4930555004", "");
        entry(domain, 0, "", "", "Smith & Sons", "+4930555002", "");
        entry(domain, 0, "Sally", "", "", "+4930555003", "#7");
        entry(other, 0, "Oscar", "Other", "", "+4930555999", "");
        entry(other, b51, "Olga", "Own", "", "+4930555998", "");
        ctrl_run_mutex.unlock("provisioning_program", 2);

        sip_port = free_udp_port();
        http_port = free_tcp_port();
        https_port = free_tcp_port();
        while (https_port == http_port)
            https_port = free_tcp_port();
        write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) +
                                          "</ip_http_port><ip_https_port>127.0.0.1:" + std::to_string(https_port) +
                                          "</ip_https_port><tftp_log>true</tftp_log><log_event_tftp>9</log_event_tftp>");
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        ASSERT_TRUE(wait_until([&] {
            return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://127.0.0.1:" +
                               std::to_string(http_port) + "/img/none.png") == "404";
        }, 60000)) << read_whole("output.txt");
        // The window of 41 opens once the program runs: no window outlives
        // a start.
        time_ns end = time_ns::now();
        end += int64_t(3600) * 1000000000LL;
        ASSERT_TRUE(server->set_cell("extensions", ext41, "pnp_open", std::string(time_to_hex(end).data(), 16)));
    }

    std::string url(bool tls, const std::string& path) const
    {
        return std::string(tls ? "-k https" : "http") + "://127.0.0.1:" +
               std::to_string(tls ? https_port : http_port) + path;
    }
    std::string fetch(const std::string& options) const
    {
        return run_command("curl -s -w ' %{http_code}' --max-time 30 " + options);
    }

    std::unique_ptr<served_pbx> server;
    int a41 = 0, a42 = 0, ext41 = 0;
    int sip_port = 0, http_port = 0, https_port = 0;
};

bool have(const char* tool)
{
    return !run_command(std::string("command -v ") + tool).empty();
}

TEST_F(provisioning_program, phones_fetch_their_files_by_window_or_credentials)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string both = "user1=41 pass1=sip-pass-41\nuser2=42 pass2=sip-pass-42\n";
    // The window of 41 opens the device for both of its accounts.
    EXPECT_EQ(fetch(url(false, "/000413cccccc.cfg")), "mac=000413CCCCCC\n" + both + " 200")
        << read_whole("output.txt");

    // Once the window is closed: a Digest challenge, then the device's
    // credentials, over HTTP and HTTPS; a wrong password is challenged again.
    ASSERT_TRUE(server->set_cell("extensions", ext41, "pnp_open", ""));
    const std::string head = run_command("curl -s -D - -o /dev/null --max-time 30 " + url(false, "/000413CCCCCC.cfg"));
    EXPECT_EQ(head.rfind("HTTP/1.1 401", 0), 0u) << head;
    EXPECT_NE(head.find("WWW-Authenticate: Digest"), std::string::npos) << head;
    for (bool tls : {false, true}) {
        EXPECT_EQ(fetch("--digest -u 000413CCCCCC:macpass-c " + url(tls, "/000413CCCCCC.cfg")),
                  "mac=000413CCCCCC\n" + both + " 200")
            << tls;
        EXPECT_EQ(fetch("-o /dev/null --digest -u 000413CCCCCC:wrong " + url(tls, "/000413CCCCCC.cfg")), " 401")
            << tls;
    }
    // The web password of 41 on the phone of another tenant gives no
    // account's values.
    const std::string out = fetch("-u 41:web-pass-41 " + url(false, "/000413BBBBBB.cfg"));
    EXPECT_EQ(out.find("sip-pass-51"), std::string::npos) << out;
    EXPECT_EQ(out.find("user1="), std::string::npos) << out;

    // The copies on disk and the history hide the passwords behind runs of
    // "*" of their length; the log shows no credentials.
    EXPECT_TRUE(wait_until([] { return path_exists("generated/example.com/41/000413CCCCCC.cfg"); }, 30000))
        << run_command("find generated");
    const std::string copy = read_whole("generated/example.com/41/000413CCCCCC.cfg");
    EXPECT_EQ(copy, "mac=000413CCCCCC\nuser1=41 pass1=***********\nuser2=42 pass2=***********\n")
        << run_command("find generated") << read_whole("output.txt");
    EXPECT_NE(read_whole("generated/example.com/42/history.txt").find("127.0.0.1 phone.cfg 000413CCCCCC.cfg"),
              std::string::npos);
    // The log is written by its own thread: wait for the last line.
    EXPECT_TRUE(served_pbx::output_has("Filter configuration file phone.cfg", 30000));
    EXPECT_TRUE(served_pbx::output_has("Generated file phone.cfg", 30000));
    const std::string log = read_whole("output.txt");
    EXPECT_EQ(log.find("sip-pass-41"), std::string::npos);
    EXPECT_EQ(log.find(to_std(base64_encode(str("41:web-pass-41"), 100))), std::string::npos);
    EXPECT_EQ(log.find("response=\""), std::string::npos);
}

// A phone that names its account and web password in the query of its
// request (the definition's uri-username and uri-password) gets its file;
// the request line kept in the account's history of generated files (which
// the domain's administrators read), and the log, show the password only
// as a fingerprint.
TEST_F(provisioning_program, a_password_in_the_query_stays_out_of_the_history_and_the_log)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(fetch("-A 'Phone/8.7 000413DDDDDD' -H 'Host: example.com' '" + url(false, "/query.cfg") +
                    "?user=41&pass=web-pass-41'"),
              "user=41\n 200")
        << read_whole("output.txt");
    const std::string history =
        run_command("curl -s --max-time 30 -u admin: http://127.0.0.1:" +
                    std::to_string(http_port) + "/rest/user/41@example.com/generated");
    EXPECT_NE(history.find("GET /query.cfg?user=41&pass=#" +
                           to_std(hex_encode(sha256_digest(str("web-pass-41")).left(4), false)) + " HTTP/1.1"),
              std::string::npos)
        << history;
    EXPECT_EQ(history.find("web-pass-41"), std::string::npos) << history;
    EXPECT_TRUE(served_pbx::output_has("Filter configuration file query.cfg", 30000));
    EXPECT_TRUE(served_pbx::output_has("\"history\":[", 30000));
    const std::string log = read_whole("output.txt");
    EXPECT_EQ(log.find("web-pass-41"), std::string::npos) << log;
}

} // namespace

// A phone sends the account's web password in the query of its request,
// percent-encoded as a query must be: a password holding "+", "=" or "%"
// opens the file like any other. Before, the value was decoded a second
// time after the query had been read, so "+" became a blank, "=" a colon
// and "%41" an "A", and the right password was refused.
TEST_F(provisioning_program, a_password_percent_encoded_in_the_query_opens_the_file)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(fetch("-u admin: -X POST -d '{\"web_pass\":\"Pw+1=%41x&y\"}' " +
                    url(false, "/rest/domain/example.com/user_settings/41")),
              "{} 200");
    // The refusals first: a file given out trusts the phone's address for
    // a few seconds.
    const struct {
        const char* password;  // as the query carries it
        const char* answer;
    } cases[] = {
        {"Pw%201%3D%2541x%26y", "Unauthorized request\r\n 401"},
        {"Pw%2B1%3D%41x%26y", "Unauthorized request\r\n 401"},
        {"Pw%2B1%3D%2541x%26y", "user=41\n 200"},
        {"Pw%2b1%3d%2541x%26y", "user=41\n 200"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch("-A 'Phone/8.7 000413DDDDDD' -H 'Host: example.com' '" + url(false, "/query.cfg") +
                        "?user=41&pass=" + c.password + "'"),
                  c.answer)
            << c.password;
}

// A description names the query parameters of the credentials as the
// phone's maker writes them ("UserName", "PassWord"); the names of a query
// are read without regard to case, so those parameters open the file too.
// Before, such a definition never found its parameters and the phone was
// challenged with the right password in its request.
TEST_F(provisioning_program, credential_parameters_named_in_capitals_open_the_file)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string phone = "-A 'Phone/8.7 000413DDDDDD' -H 'Host: example.com' '" + url(false, "/mixed.cfg");
    EXPECT_EQ(fetch(phone + "?UserName=41&PassWord=wrong'"), "Unauthorized request\r\n 401");
    EXPECT_EQ(fetch(phone + "?UserName=41&PassWord=web-pass-41'"), "user=41\n 200") << read_whole("output.txt");
    // The password stays out of the history and the log, as with any name.
    const std::string history = run_command("curl -s --max-time 30 -u admin: http://127.0.0.1:" +
                                            std::to_string(http_port) + "/rest/user/41@example.com/generated");
    EXPECT_NE(history.find("GET /mixed.cfg?UserName=41&PassWord=#" +
                           to_std(hex_encode(sha256_digest(str("web-pass-41")).left(4), false)) + " HTTP/1.1"),
              std::string::npos)
        << history;
    EXPECT_EQ(history.find("web-pass-41"), std::string::npos) << history;
    EXPECT_TRUE(served_pbx::output_has("Filter configuration file mixed.cfg", 30000));
    EXPECT_TRUE(served_pbx::output_has("\"history\":[", 30000));
    const std::string log = read_whole("output.txt");
    EXPECT_EQ(log.find("web-pass-41"), std::string::npos) << log;
}

// A template that echoes the phone's request (its header block, the
// requested resource, the Authorization value) or logs the account's
// passwords with the log tag: the phone gets the real texts, but the copy
// kept on disk and the log show no password and no credentials. Before,
// the log tag wrote the passwords and the Authorization value into the log
// in clear, and the echoed header and resource stood unmasked in the copy
// that the domain's administrators read.
TEST_F(provisioning_program, echoed_requests_and_logged_passwords_stay_out_of_copies_and_the_log)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(fetch("-u admin: -X POST -d '{\"content\":\"user={account}\\n{log 1 password web_pass authorization pass}"
                    "h={get header}|a={attribute header}|r={get resource}\\n\",\"comment\":\"\"}' " +
                    url(false, "/rest/system/webtempl?name=query.cfg")),
              "true 200");
    const std::string basic = to_std(base64_encode(str("41:web-pass-41"), 100));
    const std::string answer = fetch("-A 'Phone/8.7 000413DDDDDD' -H 'Host: example.com' -H 'Authorization: Basic " +
                                     basic + "' '" + url(false, "/query.cfg") + "?user=41&pass=web-pass-41'");
    // The phone itself is given what it sent.
    EXPECT_EQ(answer.rfind("user=41\nh=GET /query.cfg?user=41&pass=web-pass-41 HTTP/1.1", 0), 0u) << answer;
    EXPECT_NE(answer.find("Authorization: Basic " + basic), std::string::npos) << answer;
    EXPECT_NE(answer.find("|r=/query.cfg?user=41&pass=web-pass-41\n 200"), std::string::npos) << answer;

    ASSERT_TRUE(wait_until([] { return path_exists("generated/example.com/41/query.cfg"); }, 30000))
        << run_command("find generated");
    const std::string copy = read_whole("generated/example.com/41/query.cfg");
    EXPECT_EQ(copy.rfind("user=41\nh=*", 0), 0u) << copy;
    EXPECT_EQ(copy.size() + 4, answer.size()) << copy;
    for (const std::string& secret : {std::string("web-pass-41"), basic})
        EXPECT_EQ(copy.find(secret), std::string::npos) << secret << "\n" << copy;

    // The log line names the values by their fingerprints.
    const std::string fingerprint = "#" + to_std(hex_encode(sha256_digest(str("web-pass-41")).left(4), false));
    EXPECT_TRUE(served_pbx::output_has(
        "LOG #" + to_std(hex_encode(sha256_digest(str("sip-pass-41")).left(4), false)) + " " + fingerprint + " #" +
            to_std(hex_encode(sha256_digest(str(("Basic " + basic).c_str())).left(4), false)) + " " + fingerprint,
        30000))
        << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("Generated file query.cfg", 30000));
    const std::string log = read_whole("output.txt");
    for (const std::string& secret : {std::string("web-pass-41"), std::string("sip-pass-41"), basic})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A firmware image is served as it is stored, and the file that tells the
// phone its hash (filehash) names the MD5 of those very bytes, also when
// the image holds braces that a template would read as tags. Before, the
// image was expanded as a template for its hash, so the hash named other
// bytes than the phone downloaded and the phone took its firmware as
// damaged.
TEST_F(provisioning_program, a_firmware_hash_names_the_bytes_the_phone_downloads)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const char image[] = "FW\0\x01{mac}\xff{unknown tag}\r\n{if a == b}x{fi}\x80" "end";
    const str bytes(image, int(sizeof image - 1));
    ASSERT_EQ(fetch("-u admin: -X POST -d '{\"content\":\"" + to_std(base64_encode(bytes, 0)) +
                    "\",\"comment\":\"\"}' '" + url(false, "/rest/system/webtempl?name=fw.bin&encoding=base64'")),
              "true 200");
    ASSERT_EQ(fetch("-u admin: -X POST -d '{\"content\":\"hash={filehash fw.bin}\\n\",\"comment\":\"\"}' " +
                    url(false, "/rest/system/webtempl?name=fw.cfg")),
              "true 200");
    EXPECT_EQ(fetch("-o fw-got.bin " + url(false, "/fw.bin")), " 200");
    EXPECT_EQ(read_whole("fw-got.bin"), std::string(image, sizeof image - 1));
    EXPECT_EQ(fetch(url(false, "/fw.cfg")), "hash=" + to_std(md5_hex(bytes)) + "\n 200") << read_whole("output.txt");
}

// A phone uploads its log to a file that its description marks as one to
// receive: the upload is kept in the history of the phone's extensions and
// the phone is told so with 200. Before, it was answered "404 Not Found"
// ("File ... is empty"), so the phone took the kept upload as refused and
// sent it again. A request that brings nothing to keep is still refused.
TEST_F(provisioning_program, an_uploaded_phone_log_is_kept_and_answered_as_received)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(fetch("-o /dev/null -X PUT --data-binary 'boot failed at step 3' " + url(false, "/000413CCCCCC.log")),
              " 200");
    EXPECT_EQ(fetch("-o /dev/null -X POST --data-binary 'second report' " + url(false, "/000413CCCCCC.log")),
              " 200");
    EXPECT_EQ(fetch("-o /dev/null " + url(false, "/000413CCCCCC.log")), " 404");

    const std::string generated = url(false, "/rest/user/41@example.com/generated");
    const std::string history = fetch("-u admin: " + generated);
    const size_t entry = history.find("\"filename\":\"000413CCCCCC.log\"");
    ASSERT_NE(entry, std::string::npos) << history;
    EXPECT_NE(history.find("\"template\":\"upload.log\""), std::string::npos) << history;
    const size_t id = history.rfind("{\"id\":", entry);
    ASSERT_NE(id, std::string::npos) << history;
    const std::string number = history.substr(id + 6, history.find(',', id) - id - 6);
    EXPECT_EQ(fetch("-u admin: '" + generated + "?id=" + number + "'"), "boot failed at step 3 200") << history;
}

// The owner of an extension opens its phone's provisioning window over REST
// for a number of minutes. A number whose end the window cannot hold (past
// what the clock counts, or past what a number of minutes holds at all) is
// refused with the reason, and the window stays as it was; before, it was
// answered "true" while the stored end wrapped into the past (the phone was
// refused) or into a short window.
TEST_F(provisioning_program, a_window_longer_than_the_clock_holds_is_refused)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(server->set_cell("extensions", ext41, "pnp_open", ""));
    auto open = [&](const std::string& minutes) {
        return fetch("-u 41@example.com:web-pass-41 -X POST -d '{\"minutes\":\"" + minutes + "\"}' " +
                     url(false, "/rest/user/41@example.com/pnp"));
    };
    auto phone = [&] { return fetch("-o /dev/null " + url(false, "/000413CCCCCC.cfg")); };
    EXPECT_EQ(phone(), " 401");
    const struct {
        const char* minutes;
        const char* answer;
        const char* phone;
    } cases[] = {
        {"5", "true 200", " 200"},
        {"0", "true 200", " 401"},
        {"200000000", "the window of 200000000 minutes ends later than the clock can hold 400", " 401"},
        {"99999999999", "the window of 99999999999 minutes ends later than the clock can hold 400", " 401"},
        {"99999999999999999999999", "the window of 99999999999999999999999 minutes ends later than the clock can hold 400", " 401"},
        {"-5", "true 200", " 401"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.minutes), c.answer) << c.minutes;
        EXPECT_EQ(phone(), c.phone) << c.minutes << read_whole("output.txt");
    }
    // A refused number leaves an open window open.
    EXPECT_EQ(open("5"), "true 200");
    EXPECT_EQ(open("4294967297"), "the window of 4294967297 minutes ends later than the clock can hold 400");
    EXPECT_EQ(phone(), " 200");
}


// A phone's directory file lists the entries of its accounts' personal
// address books and of their domain's shared one, each once, with the
// entry's names, number and speed code written by the file's encoding;
// another tenant's entries stay out. Before, the entry tags came out as
// their own names, so the phone's directory showed none of the entries.
TEST_F(provisioning_program, a_directory_file_lists_the_address_books_of_the_phone)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string expected =
        "<dir><outside></outside>"
        "<e><n>Paul Private</n><f>Paul</f><l>Private</l><t>+4930555001</t><s>12</s><a></a></e>\n"
        "<e><n>Quinn Quiet</n><f>Quinn</f><l>Quiet</l><t>+4930555004</t><s></s><a></a></e>\n"
        "<e><n>Smith &amp; Sons</n><f></f><l></l><t>+4930555002</t><s></s><a></a></e>\n"
        "<e><n>Sally</n><f>Sally</f><l></l><t>+4930555003</t><s>7</s><a></a></e>\n"
        "</dir> 200";
    EXPECT_EQ(fetch(url(false, "/dir-000413CCCCCC.xml")), expected) << read_whole("output.txt");
}
