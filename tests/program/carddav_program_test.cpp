// CardDAV synchronisation through the whole program: Radicale holds two
// contacts of "alice", behind a python front that is the OAuth provider
// and lets only its own Bearer tokens through. An account writes its
// authorization code as a user setting; the program gets the tokens, finds
// the address book and syncs it, and the account's LDAP search and its
// REST list of synchronised contacts show both; a contact changed at the
// server shows after the next synchronisation. Neither the code nor a token
// reaches the program's log. The same contacts come from an ActiveSync
// server (a python stand-in that speaks WBXML through libwbxml's own
// encoder and decoder) to an account with a mail-server link.
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "services/outside/carddav_client.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"
#include "tls/certificate.h"
#include "tls/certificate_table.h"

namespace {

const std::string card_1 =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c1\r\nN:Contact;Carla;;;\r\nFN:Carla Contact\r\n"
    "TEL;TYPE=WORK:+1 212 555 0101\r\nTEL;TYPE=CELL:+1 917 555 0102\r\nEND:VCARD\r\n";
const std::string card_2 =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c2\r\nN:Doe;Dan;;;\r\nFN:Dan Doe\r\nTEL:+49 30 5550103\r\nEND:VCARD\r\n";
const std::string card_2_changed =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:c2\r\nN:Doe;Daniel;;;\r\nFN:Daniel Doe\r\nTEL:+49 30 5550199\r\n"
    "END:VCARD\r\n";

// Radicale on a reserved port of loopback, its data in the folder, until
// the object goes.
struct radicale_server {
    int port = 0;
    std::unique_ptr<sipp_run> run;
    bool ready = false;

    radicale_server()
    {
        port = free_tcp_port();
        mkdir("radicale", 0700);
        write_whole("radicale/users", "alice:pw\n");
        const std::string folder = run_command("pwd | tr -d '\\n'");
        write_whole("radicale/config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port) +
                                           "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + folder +
                                           "/radicale/users\nhtpasswd_encryption = plain\n[storage]\n"
                                           "filesystem_folder = " + folder +
                                           "/radicale/collections\n[rights]\ntype = owner_only\n"
                                           "[logging]\nlevel = warning\n");
        run = std::make_unique<sipp_run>("timeout 300 radicale --config radicale/config > radicale.log 2>&1 & "
                                         "echo $! > radicale.pid; wait");
        ready = wait_until([&] { return dav("PROPFIND", "/alice/", "", "Depth: 0") == "207"; }, 60000);
    }
    ~radicale_server()
    {
        const std::string pid = read_whole("radicale.pid");
        if (!pid.empty())
            run_command("kill " + pid);
        run->join();
    }
    radicale_server(const radicale_server&) = delete;
    radicale_server& operator=(const radicale_server&) = delete;
    // A request to Radicale as alice; its status.
    std::string dav(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& header = "") const
    {
        if (!body.empty())
            write_whole("dav-request.txt", body);
        return run_command("curl -s -o dav-answer.txt -w '%{http_code}' --max-time 30 -u alice:pw -X " + method +
                           (header.empty() ? "" : " -H '" + header + "'") +
                           (body.empty() ? "" : " --data-binary @dav-request.txt") + " 'http://127.0.0.1:" +
                           std::to_string(port) + path + "'");
    }
    std::string put_card(const std::string& name, const std::string& card) const
    {
        return dav("PUT", "/alice/work/" + name, card, "Content-Type: text/vcard");
    }
};

// tests/data/external/carddav_proxy.py in front of the server.
struct carddav_front {
    std::unique_ptr<sipp_run> run;
    std::string port;
    explicit carddav_front(int radicale_port)
    {
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                         "/external/carddav_proxy.py front.port front.log " +
                                         std::to_string(radicale_port) + " alice pw code-1");
        if (wait_until([&] { return !read_whole("front.port").empty(); }, 60000))
            port = read_whole("front.port");
    }
    ~carddav_front()
    {
        write_whole("front.port.stop", "stop");
        run->join();
    }
    carddav_front(const carddav_front&) = delete;
    carddav_front& operator=(const carddav_front&) = delete;
};

// In the child: the service's token and principals URLs are the front's,
// as "carddav-urls.txt" (written before the start) names them.
void point_carddav_at_the_front()
{
    std::ifstream in("carddav-urls.txt");
    std::string token, principal;
    std::getline(in, token);
    std::getline(in, principal);
    carddav_urls().token_url = str(token.c_str());
    carddav_urls().principal_url = str(principal.c_str());
}

class carddav_program : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        if (run_command("command -v radicale").empty() || run_command("command -v ldapsearch").empty())
            SKIP_FOR_MISSING_TOOL() << "radicale or ldapsearch is not installed";
        declare_tables();
        ctrl_run_mutex.lock("carddav_program", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("carddav_program", 2);
    }
    std::string ldapsearch()
    {
        return run_command("timeout 60 ldapsearch -x -LLL -o nettimeout=30 -H 'ldap://127.0.0.1:" +
                           std::to_string(ldap_port) + "' -D 'cn=41,dc=example.com' -w 'secret-41' -b 'dc=x' "
                           "'(cn=*)' cn telephoneNumber mobile 2>&1; echo rc=$?");
    }
    std::string contacts()
    {
        rest_curl(http_port, {.credentials = "41@example.com:Web-41-pass-x",
                              .path = "rest/domain/example.com/account/41/list/list_actsync,10,"});
        return rest_answer();
    }
    std::string write_code(const std::string& code)
    {
        return rest_curl(http_port, {.credentials = "41@example.com:Web-41-pass-x", .method = "POST",
                                     .path = "rest/domain/example.com/account/41/user_settings",
                                     .body = "{\"table\":\"users\",\"settings\":[{\"name\":\"carddav_authcode\","
                                             "\"value\":\"" + code + "\"}]}"});
    }
    // 41's mail-server link names the stand-in at the port, whose
    // authority the program trusts; the program is started with LDAP and
    // the link's timer set. account is 41's.
    void start_with_activesync_link(served_pbx& server, const std::string& mail_port, int& account)
    {
        ctrl_run_mutex.lock("activesync_program", 1);
        account = find_account(find_domain(str("example.com")), str("41"));
        const int ext = tbl_users.get(account, col::users::id).to_int();
        tbl_extensions.set(ext, col::extensions::web_pass, str("Web-41-pass-x"), save::now);
        tbl_extensions.set(ext, col::extensions::actsync_username, str("alice@example.net"), save::now);
        tbl_extensions.set(ext, col::extensions::actsync_password, str("Mail&Pass 1"), save::now);
        tbl_extensions.set(ext, col::extensions::actsync_address, str(("https://127.0.0.1:" + mail_port).c_str()),
                           save::now);
        const str authority(read_whole(std::string(PBX_TEST_DATA) + "/tls_engine/ca.pem").c_str());
        const bool trusted = !import_certificate(str("server"), authority, str()).get_subject().is_empty();
        ctrl_run_mutex.unlock("activesync_program", 2);
        ASSERT_TRUE(trusted);

        ldap_port = free_tcp_port();
        std::string why;
        ASSERT_TRUE(start_rest_program(server, sip_port, http_port, why,
                                       "<ip_ldap_port>127.0.0.1:" + std::to_string(ldap_port) + "</ip_ldap_port>"))
            << why;
        EXPECT_EQ(write_setting("actsync_timer", "60"), "200") << rest_answer();
    }
    std::string write_setting(const std::string& name, const std::string& value)
    {
        return rest_curl(http_port, {.credentials = "41@example.com:Web-41-pass-x", .method = "POST",
                                     .path = "rest/domain/example.com/account/41/user_settings",
                                     .body = "{\"table\":\"users\",\"settings\":[{\"name\":\"" + name +
                                             "\",\"value\":\"" + value + "\"}]}"});
    }
    int http_port = 0, ldap_port = 0, sip_port = 0;
};

// tests/data/external/activesync_peer.py over TLS with the test authority's
// certificate for 127.0.0.1, until the object goes; "as-contacts.json" is
// its folder.
struct activesync_server {
    std::unique_ptr<sipp_run> run;
    std::string port;
    activesync_server()
    {
        const std::string data = std::string(PBX_TEST_DATA);
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + data + "/external/activesync_peer.py " + data +
                                         "/tls_engine/server.pem " + data +
                                         "/tls_engine/server.key as.port as.log as-contacts.json "
                                         "alice@example.net 'Mail&Pass 1'");
        if (wait_until([&] { return !read_whole("as.port").empty(); }, 60000))
            port = read_whole("as.port");
    }
    ~activesync_server()
    {
        write_whole("as.port.stop", "stop");
        run->join();
    }
    activesync_server(const activesync_server&) = delete;
    activesync_server& operator=(const activesync_server&) = delete;
};

}  // namespace

TEST_F(carddav_program, contacts_of_the_address_book_reach_ldap_and_the_account_list)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {}, {}), 0);
    ctrl_run_mutex.lock("carddav_program", 3);
    const int account = find_account(find_domain(str("example.com")), str("41"));
    const int ext = tbl_users.get(account, col::users::id).to_int();
    tbl_extensions.set(ext, col::extensions::web_pass, str("Web-41-pass-x"), save::now);
    tbl_extensions.set(ext, str("carddav_email"), str("alice"), save::now);
    ctrl_run_mutex.unlock("carddav_program", 4);

    // The program's process is made before any peer's thread runs.
    served_pbx server(point_carddav_at_the_front);
    radicale_server radicale;
    ASSERT_TRUE(radicale.ready) << read_whole("radicale.log");
    ASSERT_EQ(radicale.dav("MKCOL", "/alice/work/",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><mkcol xmlns=\"DAV:\" "
                           "xmlns:CR=\"urn:ietf:params:xml:ns:carddav\"><set><prop><resourcetype><collection/>"
                           "<CR:addressbook/></resourcetype><displayname>Work</displayname></prop></set></mkcol>"),
              "201")
        << read_whole("dav-answer.txt");
    ASSERT_EQ(radicale.put_card("c1.vcf", card_1), "201");
    ASSERT_EQ(radicale.put_card("c2.vcf", card_2), "201");
    carddav_front front(radicale.port);
    ASSERT_FALSE(front.port.empty()) << front.run->output;
    write_whole("carddav-urls.txt", "http://127.0.0.1:" + front.port + "/token\nhttp://127.0.0.1:" + front.port + "\n");

    ldap_port = free_tcp_port();
    std::string why;
    ASSERT_TRUE(start_rest_program(server, sip_port, http_port, why,
                                   "<ip_ldap_port>127.0.0.1:" + std::to_string(ldap_port) +
                                       "</ip_ldap_port><cdav_clientid>pbx-test-client</cdav_clientid>"
                                       "<cdav_clientsecret>client-secret-1</cdav_clientsecret>"))
        << why;

    EXPECT_EQ(write_code("code-1"), "200") << rest_answer();
    std::string list;
    ASSERT_TRUE(wait_until(
        [&] {
            list = contacts();
            return list.find("Carla") != std::string::npos && list.find("Dan") != std::string::npos;
        },
        60000))
        << list << "\n" << read_whole("front.log") << read_whole("output.txt");
    EXPECT_NE(list.find("\"firstname\":\"Carla\",\"lastname\":\"Contact\",\"number\":\"+12125550101\","
                        "\"number2\":\"\",\"mobile\":\"+19175550102\",\"type\":\"carddav\"}"),
              std::string::npos)
        << list;
    EXPECT_NE(list.find("\"firstname\":\"Dan\",\"lastname\":\"Doe\",\"number\":\"+49305550103\""), std::string::npos)
        << list;
    std::string found = ldapsearch();
    EXPECT_NE(found.find("cn: Carla Contact"), std::string::npos) << found;
    EXPECT_NE(found.find("cn: Dan Doe"), std::string::npos) << found;
    EXPECT_NE(found.find("+12125550101"), std::string::npos) << found;
    EXPECT_NE(found.find("rc=0"), std::string::npos) << found;

    // A contact changed at the server shows after the next synchronisation,
    // which an empty code asks for at once.
    ASSERT_EQ(radicale.put_card("c2.vcf", card_2_changed), "201") << read_whole("dav-answer.txt");
    EXPECT_EQ(write_code(""), "200") << rest_answer();
    ASSERT_TRUE(wait_until(
        [&] {
            list = contacts();
            return list.find("Daniel") != std::string::npos;
        },
        60000))
        << list << "\n" << read_whole("front.log");
    EXPECT_NE(list.find("\"firstname\":\"Daniel\",\"lastname\":\"Doe\",\"number\":\"+49305550199\""),
              std::string::npos)
        << list;
    EXPECT_EQ(list.find("\"Dan\""), std::string::npos) << list;
    EXPECT_NE(list.find("Carla"), std::string::npos) << list;
    found = ldapsearch();
    EXPECT_NE(found.find("cn: Daniel Doe"), std::string::npos) << found;
    EXPECT_EQ(found.find("cn: Dan Doe"), std::string::npos) << found;

    // Every request reached the front with a token it gave; none of the
    // secrets is in the program's log.
    const std::string front_log = read_whole("front.log");
    EXPECT_NE(front_log.find("POST /token 200"), std::string::npos) << front_log;
    EXPECT_NE(front_log.find("REPORT /alice/work/ 207"), std::string::npos) << front_log;
    EXPECT_EQ(front_log.find(" 401"), std::string::npos) << front_log;
    const std::string output = read_whole("output.txt");
    for (const char* secret : {"code-1", "tok-1", "refresh-1", "client-secret-1"})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

// 41's mail-server link names the stand-in; the program trusts its
// authority. A user-settings write starts the link: the folder list, the
// first key and the changes bring both contacts to LDAP and the account's
// list. A contact changed and one removed at the server show after the
// next synchronisation, which another write asks for at once.
TEST_F(carddav_program, contacts_of_an_activesync_server_reach_ldap_and_the_account_list)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {}, {}), 0);
    activesync_server mail;
    ASSERT_FALSE(mail.port.empty()) << mail.run->output;
    write_whole("as-contacts.json",
                "[{\"id\":\"5:1\",\"first\":\"Carla\",\"last\":\"Contact\",\"phone\":\"+1 212 555 0101\","
                "\"mobile\":\"+1 917 555 0102\"},{\"id\":\"5:2\",\"first\":\"Dan\",\"last\":\"Doe\","
                "\"phone\":\"+49 30 5550103\"},{\"id\":\"5:3\",\"first\":\"Eve\",\"last\":\"Gone\","
                "\"phone\":\"+49 30 5550104\"}]");
    int account = 0;
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_activesync_link(server, mail.port, account));
    std::string list;
    ASSERT_TRUE(wait_until(
        [&] {
            list = contacts();
            return list.find("Carla") != std::string::npos && list.find("Dan") != std::string::npos &&
                   list.find("Eve") != std::string::npos;
        },
        60000))
        << list << "\n" << read_whole("as.log") << read_whole("output.txt");
    EXPECT_NE(list.find("\"firstname\":\"Carla\",\"lastname\":\"Contact\",\"number\":\"+12125550101\","), std::string::npos)
        << list;
    std::string found = ldapsearch();
    EXPECT_NE(found.find("cn: Carla Contact"), std::string::npos) << found;
    EXPECT_NE(found.find("cn: Dan Doe"), std::string::npos) << found;
    EXPECT_NE(found.find("rc=0"), std::string::npos) << found;

    // What the program sent, as libwbxml's decoder reads it.
    const std::string requests = read_whole("as.log");
    EXPECT_NE(requests.find("Cmd=FolderSync&User=alice%40example.net&DeviceId="), std::string::npos) << requests;
    EXPECT_NE(requests.find("<FolderSync xmlns=\\\"FolderHierarchy:\\\"><SyncKey>0</SyncKey></FolderSync>"),
              std::string::npos)
        << requests;
    EXPECT_NE(requests.find("<SyncKey>1</SyncKey><CollectionId>5</CollectionId><DeletesAsMoves/><GetChanges/>"
                            "<WindowSize>100</WindowSize>"),
              std::string::npos)
        << requests;
    EXPECT_NE(requests.find("\"version\": \"14.1\""), std::string::npos) << requests;
    EXPECT_EQ(requests.find("undecodable"), std::string::npos) << requests;

    write_whole("as-contacts.json",
                "[{\"id\":\"5:1\",\"first\":\"Carla\",\"last\":\"Contact\",\"phone\":\"+1 212 555 0101\"},"
                "{\"id\":\"5:2\",\"first\":\"Daniel\",\"last\":\"Doe\",\"phone\":\"+49 30 5550199\"}]");
    EXPECT_EQ(write_setting("actsync_timer", "60"), "200") << rest_answer();
    ASSERT_TRUE(wait_until(
        [&] {
            list = contacts();
            return list.find("Daniel") != std::string::npos && list.find("Eve") == std::string::npos;
        },
        60000))
        << list << "\n" << read_whole("as.log");
    EXPECT_NE(list.find("\"firstname\":\"Daniel\",\"lastname\":\"Doe\",\"number\":\"+49305550199\""), std::string::npos)
        << list;
    EXPECT_NE(list.find("Carla"), std::string::npos) << list;
    found = ldapsearch();
    EXPECT_NE(found.find("cn: Daniel Doe"), std::string::npos) << found;
    EXPECT_EQ(found.find("cn: Eve Gone"), std::string::npos) << found;
    EXPECT_EQ(read_whole("as.log").find("{\"path\": \"/Microsoft-Server-ActiveSync?Cmd="), 0u) << read_whole("as.log");
    EXPECT_EQ(read_whole("output.txt").find("Mail&Pass"), std::string::npos);
    EXPECT_EQ(read_whole("output.txt").find("TWFpbCZQYXNz"), std::string::npos);
}

// A mail server with more contacts than one answer holds sends them in
// windows of the size the program asks for, each but the last marked
// "more available": the program asks again until it has them all, and a
// name with "&", "<" and letters beyond ASCII comes through as written.
TEST_F(carddav_program, an_activesync_server_with_many_contacts_sends_them_window_by_window)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {}, {}), 0);
    activesync_server mail;
    ASSERT_FALSE(mail.port.empty()) << mail.run->output;
    std::string list_text = "[{\"id\":\"5:0\",\"first\":\"Zo\u00eb & <Co>\",\"last\":\"O'Brien\","
                            "\"phone\":\"+1 212 555 0100\"}";
    for (int i = 1; i < 250; i++)
        list_text += ",{\"id\":\"5:" + std::to_string(i) + "\",\"first\":\"First" + std::to_string(i) +
                     "\",\"last\":\"Last\",\"phone\":\"+49 30 555" + std::to_string(1000 + i) + "\"}";
    write_whole("as-contacts.json", list_text + "]");
    int account = 0;
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_activesync_link(server, mail.port, account));
    const std::string held = "ActiveSync: Account " + std::to_string(account) + " holds 250 contacts";
    ASSERT_TRUE(served_pbx::output_has(held, 60000)) << read_whole("as.log") << read_whole("output.txt");
    // The key, then windows of 100, 100 and 50.
    int syncs = 0;
    const std::string requests = read_whole("as.log");
    for (size_t at = requests.find("Cmd=Sync&"); at != std::string::npos; at = requests.find("Cmd=Sync&", at + 1))
        syncs++;
    EXPECT_EQ(syncs, 4) << requests;
    const std::string list = contacts();
    EXPECT_NE(list.find("\"firstname\":\"Zo\xc3\xab & <Co>\",\"lastname\":\"O'Brien\",\"number\":\"+12125550100\""),
              std::string::npos)
        << list;
}
