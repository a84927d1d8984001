// The configuration backup and restore through the started program: the
// administrator downloads "pbx.tar" (read back by GNU tar), changes the
// configuration, uploads the archive through the web form and gets the
// accounts of the backup back after the restart. Archives that are cut,
// not tar at all or name files outside the working directory are refused
// before anything is changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/tar_writer.h"
#include "system/threads.h"

namespace {

class config_backup_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        // The next test prepares the same tenant in this process's tables.
        ctrl_run_mutex.lock("config_backup_program", 1);
        clear_all_tables();
        ctrl_run_mutex.unlock("config_backup_program", 2);
        system_test::TearDown();
    }
    void start_program(const std::vector<call_account>& accounts = {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
                       const std::string& extra_settings = "", void (*prepare)(int domain) = nullptr)
    {
        if (run_command("command -v curl").empty())
            SKIP_FOR_MISSING_TOOL() << "curl is not installed";
        server = std::make_unique<served_pbx>([] {});
        domain = prepare_call_tables("example.com", accounts, {}, {});
        ASSERT_GT(domain, 0);
        if (prepare != nullptr)
            prepare(domain);
        ASSERT_EQ(run_command("mkdir -p recordings audio_en && echo made"), "made\n");
        write_whole("recordings/msg1.wav", "RIFF-recorded");
        write_whole("audio_en/prompt.wav", "RIFF-prompt");
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why, extra_settings)) << why;
        cookie = admin_session_cookie(http_port);
        ASSERT_FALSE(cookie.empty()) << read_whole("output.txt");
    }
    // Downloads the backup into the file; the status code.
    std::string download(const std::string& file)
    {
        return run_command("curl -s --max-time 60 -o " + file + " -D head.txt -w '%{http_code}' -H 'Cookie: " +
                           cookie + "' 'http://127.0.0.1:" + std::to_string(http_port) + "/pbx.tar'");
    }
    // Uploads the archive through the restore form; the status code. The
    // body goes to "answer.txt": a refusal's reason, or the form's page
    // (which the test folder lacks) when the archive was restored.
    std::string upload(const std::string& file)
    {
        return run_command("curl -s --max-time 120 -o answer.txt -w '%{http_code}' -H 'Cookie: " + cookie +
                           "' -F savetar=1 -F 'tar=@" + file + ";type=application/x-tar' 'http://127.0.0.1:" +
                           std::to_string(http_port) + "/system.htm'");
    }
    std::vector<std::string> alias_names()
    {
        std::vector<std::string> names;
        for (auto& a : server->records("user_alias"))
            names.push_back(a["name"]);
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<served_pbx> server;
    std::string cookie;
    int sip_port = 0, http_port = 0, domain = 0;
};

TEST_F(config_backup_program, backup_downloads_and_restores)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    // A tenant's permission group, a table outside the first folders of the
    // archive.
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/domain/example.com/groups",
                                    .body = "{\"name\":\"Sales\",\"permissions\":[\"app\"],\"members\":[]}"}),
              "200")
        << rest_answer();
    // A deleted call record's file kept in its table's spare folder to be
    // written over, and an empty file made ahead for the next record: no
    // rows, and the deleted record stays out of the archive.
    mkdir("cdr", 0700);
    mkdir("cdr/.spare", 0700);
    write_whole("cdr/.spare/7.xml", "<deleted record>");
    write_whole("cdr/.new3.xml.tmp.spare", "");
    ASSERT_EQ(download("backup.tar"), "200");
    EXPECT_EQ(rest_header("Content-Type"), "application/x-tar");
    ASSERT_EQ(run_command("tar -tf backup.tar > list.txt 2>err.txt; echo $?"), "0\n") << read_whole("err.txt");
    const std::string list = read_whole("list.txt");
    EXPECT_EQ(list.find(".spare"), std::string::npos) << list;
    EXPECT_EQ(list.rfind("pbx.xml\naccesslist/\n", 0), 0u) << list;
    EXPECT_NE(list.find("\nusers/"), std::string::npos) << list;
    EXPECT_NE(list.find("\nrecordings/msg1.wav\n"), std::string::npos) << list;
    EXPECT_EQ(list.find("audio_en"), std::string::npos) << list;
    EXPECT_EQ(run_command("tar -xOf backup.tar recordings/msg1.wav"), "RIFF-recorded");
    const std::vector<std::string> before = alias_names();
    ASSERT_EQ(before, (std::vector<std::string>{"40", "41"}));
    EXPECT_NE(list.find("\ngroups/1.xml\n"), std::string::npos) << list;

    // A change after the backup: one more account and a stray recording.
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/domain/example.com/addacc",
                                    .body = "{\"type\":\"extensions\",\"account_ext\":\"42\",\"password\":"
                                            "\"Pass-42-x\"}"}),
              "200")
        << rest_answer();
    ASSERT_EQ(alias_names(), (std::vector<std::string>{"40", "41", "42"}));
    write_whole("recordings/stray.wav", "RIFF-stray");

    // Restored: the answer is the form's page, which the test folder lacks.
    ASSERT_EQ(upload("backup.tar"), "404") << read_whole("answer.txt");
    ASSERT_TRUE(served_pbx::output_has("Configuration: Successfully loaded configuration", 60000))
        << read_whole("output.txt");
    ASSERT_TRUE(served_pbx::output_has("Restart", 60000));
    EXPECT_EQ(alias_names(), before);
    EXPECT_FALSE(path_exists("recordings/stray.wav")) << "recordings are replaced by the archive's";
    EXPECT_EQ(read_whole("recordings/msg1.wav"), "RIFF-recorded");
    EXPECT_EQ(read_whole("audio_en/prompt.wav"), "RIFF-prompt") << "prompt folders survive";
    const auto groups = server->records("groups");
    ASSERT_EQ(groups.size(), 1u) << "the tenant's groups come back with the archive";
    EXPECT_EQ(groups[0].at("name"), "Sales");
    EXPECT_EQ(server->records("group_permissions").size(), 1u);
}

TEST_F(config_backup_program, bad_archives_change_nothing)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    ASSERT_EQ(download("backup.tar"), "200");
    const std::string good = read_whole("backup.tar");
    // Where the archive can be cut inside a member's data: 100 bytes into
    // the first member of more than 200 bytes (wherever the layout puts it).
    size_t inside_data = good.size() / 2 + 100;
    for (size_t at = 0; at + 512 <= good.size();) {
        const size_t size = std::strtoul(good.substr(at + 124, 12).c_str(), nullptr, 8);
        if (good[at] == 0)
            break;
        if (size > 200) {
            inside_data = at + 512 + 100;
            break;
        }
        at += 512 + (size + 511) / 512 * 512;
    }
    // Where it can be cut right after a whole member, past the middle: the
    // members before it are whole, those after it and the end blocks are
    // missing.
    size_t after_member = 0;
    for (size_t at = 0; at + 512 <= good.size();) {
        if (good[at] == 0)
            break;
        const size_t size = std::strtoul(good.substr(at + 124, 12).c_str(), nullptr, 8);
        at += 512 + (size + 511) / 512 * 512;
        if (at > good.size() / 2) {
            after_member = at;
            break;
        }
    }
    ASSERT_GT(after_member, 0u);
    ASSERT_LT(after_member + 1024, good.size());
    auto archive_of = [](const std::vector<std::pair<std::string, std::string>>& members) {
        tar_writer tar;
        for (const auto& [name, data] : members)
            tar_add_file(tar, str(name.c_str()), str(data.data(), int(data.size())));
        std::list<str> pieces;
        tar_finish(tar, pieces);
        return to_std(tar_join(pieces));
    };
    struct bad_case {
        const char* what;
        std::string archive;
        const char* line;
    } cases[] = {
        {"cut short", good.substr(0, inside_data), "Configuration: Invalid length"},
        {"cut after a member", good.substr(0, after_member), "Configuration: The tar file ends after "},
        {"no tar file", std::string(2048, 'x'), "Configuration: This is not a tar file"},
        {"climbs out", archive_of({{"users/ok.xml", "<x/>"}, {"../escaped.txt", "out"}}),
         "Configuration: Refusing ../escaped.txt, it lies outside the working directory"},
        {"absolute", archive_of({{"/tmp/absolute-restore.txt", "out"}}),
         "Configuration: Refusing /tmp/absolute-restore.txt, it lies outside the working directory"},
        {"empty member", archive_of({{"users/ok.xml", "<x/>"}, {"empty", ""}}),
         "Configuration: This is not a tar file empty"},
        // Settings that would come back at their defaults, with a new key
        // that reads none of the restored passwords.
        {"damaged settings",
         archive_of({{"pbx.xml", "<?xml version=\"1.0\"?>\n<pbx-config><max_regs>9"}, {"users/ok.xml", "<x/>"}}),
         "Configuration: The settings pbx.xml of the archive are damaged (not one complete pbx-config document); "
         "nothing was changed"},
        {"settings without key",
         archive_of({{"pbx.xml", "<?xml version=\"1.0\"?>\n<pbx-config><max_regs>9</max_regs></pbx-config>"},
                     {"users/ok.xml", "<x/>"}}),
         "Configuration: The settings pbx.xml of the archive have no column key (random), without which the "
         "encrypted values of its tables cannot be read; nothing was changed"},
    };
    const std::vector<std::string> before = alias_names();
    for (const bad_case& c : cases) {
        write_whole("bad.tar", c.archive);
        // Refused with the reason of the log line.
        EXPECT_EQ(upload("bad.tar"), "400") << c.what;
        EXPECT_EQ(read_whole("answer.txt").rfind(c.line, 0), 0u) << c.what << ": " << read_whole("answer.txt");
        EXPECT_TRUE(served_pbx::output_has(c.line, 30000)) << c.what;
        EXPECT_EQ(alias_names(), before) << c.what;
        EXPECT_FALSE(path_exists("users/ok.xml")) << c.what;
    }
    EXPECT_FALSE(path_exists("../escaped.txt"));
    EXPECT_FALSE(path_exists("/tmp/absolute-restore.txt"));
    EXPECT_FALSE(served_pbx::output_has("Configuration: Successfully loaded configuration", 1000));
}

// An archive of the domains alone (made by GNU tar from a backup, its
// members named "./..."): the
// domains come back, the accounts that the restore empties stay empty, and
// the running settings are written back since the archive has none.
TEST_F(config_backup_program, a_partial_archive_leaves_the_other_tables_empty)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    ASSERT_EQ(download("backup.tar"), "200");
    // Made of the folder's contents, so its members start with "./" and the
    // first names the working directory itself, which must not be emptied.
    ASSERT_EQ(run_command("mkdir part && cd part && tar -xf ../backup.tar domains && tar --format=ustar -cf "
                          "../domains.tar . && echo made"),
              "made\n");
    EXPECT_EQ(run_command("tar -tf domains.tar | head -n 2"), "./\n./domains/\n");
    write_whole("keep.txt", "kept");
    ASSERT_NE(upload("domains.tar"), "000");
    ASSERT_TRUE(served_pbx::output_has("Configuration: Successfully loaded configuration", 60000))
        << read_whole("output.txt");
    ASSERT_TRUE(served_pbx::output_has("Restart", 60000));
    EXPECT_TRUE(alias_names().empty());
    std::vector<std::string> domains;
    for (auto& d : server->records("domains"))
        domains.push_back(d["name"]);
    EXPECT_EQ(domains, std::vector<std::string>{"example.com"});
    EXPECT_NE(read_whole("pbx.xml").find("<pbx-config"), std::string::npos) << "the settings stay on disk";
    EXPECT_EQ(read_whole("keep.txt"), "kept");
}

// The settings form of the administration pages takes the other settings
// it is sent but keeps the key of the stored encrypted values: a new key
// would leave every stored password unreadable after the next start.
TEST_F(config_backup_program, the_settings_form_keeps_the_key_of_the_encrypted_values)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    const std::string key = "AAAAAAAAAAAAAAAAAAAAAA==";
    run_command("curl -s --max-time 60 -o answer.txt -H 'Cookie: " + cookie +
                "' --data-urlencode save=1 --data-urlencode random=" + key +
                " --data-urlencode max_regs=9 'http://127.0.0.1:" + std::to_string(http_port) + "/system.htm'");
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/config"}), "200");
    const std::string settings = rest_answer();
    EXPECT_NE(settings.find("\"max_regs\":\"9\""), std::string::npos) << "the form was taken\n" << settings;
    EXPECT_EQ(settings.find(key), std::string::npos) << settings;
    EXPECT_EQ(read_whole("pbx.xml").find(key), std::string::npos);
    EXPECT_TRUE(served_pbx::output_has("Setting random not changed: the key of the stored encrypted values", 30000));
}

// The certificates that HTTPS presents after a restore are the restored
// table's: a domain's certificate stored after the backup is gone with the
// restore of it, and comes back with the restore of a backup that holds it,
// without a start of the program in between.
TEST_F(config_backup_program, a_restore_brings_back_the_certificates_it_holds)
{
    if (run_command("command -v openssl").empty())
        SKIP_FOR_MISSING_TOOL() << "openssl is not installed";
    const int https_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start_program({{"40", "secret-40", ""}},
                                          "<ip_https_port>127.0.0.1:" + std::to_string(https_port) +
                                              "</ip_https_port>"));
    if (server == nullptr || cookie.empty())
        return;
    auto presented_to_domain = [&] {
        return run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" + std::to_string(https_port) +
                           " -servername sni.test 2>/dev/null | openssl x509 -noout -subject 2>&1");
    };
    const std::string own = presented_to_domain();
    ASSERT_NE(own.find("subject="), std::string::npos) << own;
    ASSERT_EQ(own.find("CN = sni.test"), std::string::npos) << own;
    ASSERT_EQ(download("without.tar"), "200");

    ASSERT_NE(run_command("openssl req -x509 -newkey rsa:2048 -nodes -keyout sni.key -out sni.pem -days 30 -subj "
                          "'/CN=sni.test' -addext 'subjectAltName=DNS:sni.test' 2>&1; echo \"exit=$?\"")
                  .find("exit=0"),
              std::string::npos);
    auto json_text = [](const std::string& text) {
        std::string out = "\"";
        for (char ch : text)
            out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        return out + "\"";
    };
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/certs",
                                    .body = "{\"type\":\"domain\",\"public\":" + json_text(read_whole("sni.pem")) +
                                            ",\"private\":" + json_text(read_whole("sni.key")) + "}"}),
              "200");
    ASSERT_NE(presented_to_domain().find("CN = sni.test"), std::string::npos);
    ASSERT_EQ(download("with.tar"), "200");

    // Restored as the form's page, which the test folder lacks.
    ASSERT_EQ(upload("without.tar"), "404") << read_whole("answer.txt");
    EXPECT_EQ(presented_to_domain(), own) << "the certificate the restored table lacks is not presented";
    ASSERT_EQ(upload("with.tar"), "404") << read_whole("answer.txt");
    EXPECT_NE(presented_to_domain().find("CN = sni.test"), std::string::npos)
        << "the certificate the restored table holds is presented";
}

// The wake-up calls due after a restore are those of the restored rooms: a
// wake-up the backup holds is called, one set after the backup is not.
TEST_F(config_backup_program, a_restore_brings_back_the_wake_up_calls_it_holds)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    auto room = [&](const std::string& name, const std::string& what, const std::string& body) {
        EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                        .path = "rest/domain/example.com/room/" + name + "/" + what, .body = body}),
                  "200")
            << name << " " << what;
        return rest_answer();
    };
    // The rooms in the wake-up list, with their minutes until the call.
    auto wake_ups = [&] {
        std::vector<std::string> due;
        for (auto& e : server->wakeups())
            if (e["kind"] == "wakeup")
                due.push_back(e["account"]);
        std::sort(due.begin(), due.end());
        return due;
    };
    ASSERT_EQ(room("40", "setwakeup", "{\"wakeuptime\":\"07:30\"}"), "{\"status\":\"ok\"}");
    const std::vector<std::string> backed_up = wake_ups();
    ASSERT_EQ(backed_up.size(), 1u);
    ASSERT_EQ(download("backup.tar"), "200");

    ASSERT_EQ(room("40", "clearwakeup", ""), "{\"status\":\"ok\"}");
    ASSERT_EQ(room("41", "setwakeup", "{\"wakeuptime\":\"08:15\"}"), "{\"status\":\"ok\"}");
    const std::vector<std::string> changed = wake_ups();
    ASSERT_EQ(changed.size(), 1u);
    ASSERT_NE(changed, backed_up);

    // Restored as the form's page, which the test folder lacks.
    ASSERT_EQ(upload("backup.tar"), "404") << read_whole("answer.txt");
    ASSERT_TRUE(served_pbx::output_has("Configuration: Successfully loaded configuration", 60000));
    EXPECT_EQ(wake_ups(), backed_up);
}

// The keys a phone is given after a restore are those of the restored
// phone rows: a change of the keys after the backup is undone with it.
TEST_F(config_backup_program, a_restore_brings_back_the_phone_keys_it_holds)
{
    auto with_phone = [](int domain) {
        ctrl_run_mutex.lock("config_backup_program", 3);
        const int account = tbl_user_alias.get(tbl_user_alias.find_first(col::user_alias::name, str("40")),
                                               col::user_alias::user)
                                .to_int();
        const int phone = tbl_macs.new_row(true);
        tbl_macs.set(phone, col::macs::adr, str("001122334455"), save::now);
        tbl_macs.set(phone, col::macs::domain, str(domain, 0), save::now);
        tbl_macs.set(phone, col::macs::user, str(account, 0), save::now);
        tbl_macs.set(phone, col::macs::pass, str("pass-1"), save::now);
        tbl_macs.set(phone, col::macs::buttons,
                     str("{\"buttons\":[{\"number\":\"1\",\"type\":\"private\",\"label\":\"Before\"}]}"), save::now);
        ctrl_run_mutex.unlock("config_backup_program", 4);
    };
    ASSERT_NO_FATAL_FAILURE(start_program({{"40", "secret-40", ""}}, "", with_phone));
    if (server == nullptr || cookie.empty())
        return;
    std::string account;
    for (auto& a : server->records("user_alias"))
        if (a["name"] == "40")
            account = a["user"];
    ASSERT_FALSE(account.empty());
    auto keys = [&] { return server->phone_keys(std::stoi(account), "001122334455"); };
    ASSERT_NE(keys().find("\"label\":\"Before\""), std::string::npos) << keys();
    ASSERT_EQ(download("backup.tar"), "200");

    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                    .path = "rest/user/40@example.com/buttons",
                                    .body = "{\"mac\":\"001122334455\",\"buttons\":\"{\\\"buttons\\\":[{\\\"number\\\":"
                                            "\\\"1\\\",\\\"type\\\":\\\"private\\\",\\\"label\\\":\\\"After\\\"}]}\"}"}),
              "200")
        << rest_answer();
    ASSERT_NE(keys().find("\"label\":\"After\""), std::string::npos) << keys();

    // Restored as the form's page, which the test folder lacks.
    ASSERT_EQ(upload("backup.tar"), "404") << read_whole("answer.txt");
    ASSERT_TRUE(served_pbx::output_has("Configuration: Successfully loaded configuration", 60000));
    EXPECT_NE(keys().find("\"label\":\"Before\""), std::string::npos) << keys();
}

// The ring tones and the texts of the pages after a restore are those of
// the restored copies of "ringtones.xml" and "dict.json": a change of a tone
// after the backup is undone with it, and a dictionary the backup's
// administrator customised is read as a start reads it.
TEST_F(config_backup_program, a_restore_loads_the_ring_tones_and_texts_it_holds)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    auto store = [&](const std::string& name, const std::string& json_text) {
        return rest_curl(http_port, {.credentials = "admin:", .method = "PUT",
                                     .path = "rest/system/pagetemplate/" + name, .body = json_text});
    };
    auto tones = [](const char* file) {
        return std::string("\"<ringtones><tone name=\\\"office\\\" type=\\\"internal\\\" file=\\\"") + file +
               "\\\"><vendor>&lt;http://tones/a.wav&gt;</vendor></tone></ringtones>\"";
    };
    auto listed = [&] {
        EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/ringtones"}), "200");
        return rest_answer();
    };
    ASSERT_EQ(store("ringtones.xml", tones("first.wav")), "200") << rest_answer();
    ASSERT_NE(listed().find("\"file\":\"first.wav\""), std::string::npos) << rest_answer();
    // Stored only: the running dictionary is read at a start.
    ASSERT_EQ(store("dict.json", "\"{\\\"en\\\":{\\\"g\\\":{\\\"probe\\\":\\\"Restored text\\\"}}}\""), "200")
        << rest_answer();
    ASSERT_EQ(download("backup.tar"), "200");

    ASSERT_EQ(store("ringtones.xml", tones("second.wav")), "200") << rest_answer();
    ASSERT_NE(listed().find("\"file\":\"second.wav\""), std::string::npos) << rest_answer();

    // Restored as the form's page, which the test folder lacks.
    ASSERT_EQ(upload("backup.tar"), "404") << read_whole("answer.txt");
    ASSERT_TRUE(served_pbx::output_has("Configuration: Successfully loaded configuration", 60000));
    ASSERT_TRUE(served_pbx::output_has("Restart", 60000));
    EXPECT_NE(listed().find("\"file\":\"first.wav\""), std::string::npos) << rest_answer();
    ASSERT_EQ(rest_curl(http_port, {.path = "rest/system/translation/en/g"}), "200");
    EXPECT_NE(rest_answer().find("\"g#probe\":\"Restored text\""), std::string::npos) << rest_answer();
}

// A backup of an older release holds the permissions in the account rows,
// which the program converts into permission groups when it starts with no
// groups: a restore of such a backup converts them as well, instead of
// leaving every account without its permissions.
TEST_F(config_backup_program, a_restored_older_backup_has_its_permissions_converted)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    ASSERT_TRUE(server->records("groups").empty());
    ASSERT_EQ(download("backup.tar"), "200");
    std::string extension;
    for (auto& e : server->records("extensions"))
        if (e["name"] == "40" || extension.empty())
            extension = e["row"];
    ASSERT_FALSE(extension.empty());
    // The row of 40 as an older release wrote it: 40 may barge into every
    // account's calls.
    const std::string row_file = "old/extensions/" + extension + ".xml";
    ASSERT_EQ(run_command("mkdir old && tar -C old -xf backup.tar && echo made"), "made\n");
    std::string row = read_whole(row_file);
    const size_t at = row.find("<row>");
    ASSERT_NE(at, std::string::npos) << row;
    row.insert(at + 5, "<barge>*</barge>");
    write_whole(row_file, row);
    ASSERT_EQ(run_command("cd old && tar --format=ustar -cf ../older.tar * && echo made"), "made\n");

    // Restored as the form's page, which the test folder lacks.
    ASSERT_EQ(upload("older.tar"), "404") << read_whole("answer.txt");
    ASSERT_TRUE(served_pbx::output_has("Configuration: Successfully loaded configuration", 60000));
    std::vector<std::string> permissions;
    for (auto& p : server->records("group_permissions"))
        permissions.push_back(p["name"]);
    EXPECT_EQ(permissions, std::vector<std::string>{"barge"});
    EXPECT_EQ(server->records("group_members").size(), 1u);
}

// A call record of an older release carries no day yet, which the program
// gives it from the call's time when it starts: a restore of a backup that
// holds such a record gives it its day as well, so that the lists by day
// show the call.
TEST_F(config_backup_program, a_restored_older_call_record_gets_its_day)
{
    auto with_older_record = [](int domain) {
        ctrl_run_mutex.lock("config_backup_program", 5);
        const int record = tbl_cdr.new_row(false);
        tbl_cdr.set(record, "d", str(domain, 0), false);
        tbl_cdr.set(record, "t0", "1647646200.000", false);
        tbl_cdr.set(record, "y", "00000000", true);
        ctrl_run_mutex.unlock("config_backup_program", 6);
        // The row file as the older release left it, before the start
        // below gives it its day.
        write_whole("older-record.txt", "cdr/" + std::to_string(record) + ".xml");
        run_command("cp cdr/" + std::to_string(record) + ".xml older-record.xml");
    };
    ASSERT_NO_FATAL_FAILURE(start_program({{"40", "secret-40", ""}}, "", with_older_record));
    if (server == nullptr || cookie.empty())
        return;
    auto days = [&] {
        std::vector<std::string> found;
        for (auto& r : server->records("cdr"))
            found.push_back(r["y"]);
        return found;
    };
    // The day the start gave it (2022-03-18 in the system's zone).
    const std::vector<std::string> started = days();
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(started[0].rfind("202203", 0), 0u) << started[0];
    ASSERT_EQ(download("backup.tar"), "200");
    const std::string member = read_whole("older-record.txt");
    ASSERT_EQ(run_command("mkdir old && tar -C old -xf backup.tar && cp older-record.xml old/" + member +
                          " && cd old && tar --format=ustar -cf ../older.tar * && echo made"),
              "made\n");

    // Restored as the form's page, which the test folder lacks.
    ASSERT_EQ(upload("older.tar"), "404") << read_whole("answer.txt");
    ASSERT_TRUE(served_pbx::output_has("Configuration: Successfully loaded configuration", 60000));
    EXPECT_EQ(days(), started);
}

// A configuration of 600 extensions: the backup is a whole archive that GNU
// tar lists, or, when it does not fit max_tar, an error answer that says
// so and how to mend it; never an empty or a shortened archive. Raising
// max_tar as the answer says gives the whole archive.
TEST_F(config_backup_program, a_large_configuration_is_backed_up_whole_or_refused)
{
    std::vector<call_account> accounts;
    for (int i = 0; i < 600; i++)
        accounts.push_back({std::to_string(1000 + i), "secret-" + std::to_string(i), ""});
    ASSERT_NO_FATAL_FAILURE(start_program(accounts));
    if (server == nullptr || cookie.empty())
        return;
    auto set_limit = [&](const std::string& limit) {
        ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/config",
                                        .body = "{\"max_tar\":\"" + limit + "\"}"}),
                  "200")
            << rest_answer();
    };
    // Whole, with every extension, as GNU tar lists it.
    auto expect_whole = [&](const std::string& why) {
        const std::string list = run_command("tar -tf backup.tar 2>&1; echo \"exit=$?\"");
        EXPECT_NE(list.find("exit=0"), std::string::npos) << why << list.substr(0, 2000);
        EXPECT_EQ(list.rfind("pbx.xml\naccesslist/\n", 0), 0u) << why;
        int users = 0;
        for (size_t at = list.find("\nusers/"); at != std::string::npos; at = list.find("\nusers/", at + 1))
            users++;
        // The folder, its 600 account rows (and the next-row file).
        EXPECT_GE(users, 601) << why;
    };
    // The default limit: either answer, never an empty 200.
    const std::string status = download("backup.tar");
    if (status == "200") {
        EXPECT_GT(read_whole("backup.tar").size(), 1024u);
        expect_whole("default max_tar");
    } else {
        EXPECT_EQ(status, "500");
        EXPECT_NE(read_whole("backup.tar").find("raise max_tar"), std::string::npos) << read_whole("backup.tar");
    }
    // Too small a limit: the error answer, with the size needed.
    set_limit("100000");
    ASSERT_EQ(download("backup.tar"), "500");
    EXPECT_EQ(rest_header("Content-Type"), "text/plain");
    const std::string said = read_whole("backup.tar");
    EXPECT_EQ(said.rfind("The backup needs ", 0), 0u) << said;
    EXPECT_NE(said.find(" bytes, more than max_tar allows (100000 bytes); raise max_tar and download it again"),
              std::string::npos)
        << said;
    EXPECT_TRUE(served_pbx::output_has("Configuration: Backup refused: The backup needs ", 30000));
    // Raised as the answer says: the whole archive.
    set_limit("200000000");
    ASSERT_EQ(download("backup.tar"), "200");
    EXPECT_EQ(rest_header("Content-Type"), "application/x-tar");
    expect_whole("raised max_tar");
}

// The audio a domain uploaded (an announcement, a music-on-hold source)
// is in the backup beside its rows: after a restore each row plays the
// file it names, also where the file was gone since the backup (deleted
// with its row here, as on a fresh server it never was).
TEST_F(config_backup_program, a_restore_brings_back_the_uploaded_audio_it_holds)
{
    if (run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "sox is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    ASSERT_EQ(run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer tone.wav synth 1 sine 500 2>&1; echo $?"),
              "0\n");
    // Kept here: the restore removes the loose recordings of the folder.
    const std::string tone = read_whole("tone.wav");
    ASSERT_FALSE(tone.empty());
    auto call = [&](const std::string& method, const std::string& path, const std::string& body,
                    const std::string& body_file = "") {
        return rest_curl(http_port,
                         {.credentials = "admin:", .method = method, .path = path, .body = body, .body_file = body_file});
    };
    struct uploaded_file {
        const char* kind;
        const char* create;
        const char* body;
        std::string row;
    } uploads[] = {{"audio", "rest/domain/example.com/audio", "{\"string\":\"Welcome\"}", ""},
                   {"moh", "rest/domain/example.com/moh", "{\"name\":\"Tune\",\"type\":\"file\"}", ""}};
    for (uploaded_file& u : uploads) {
        ASSERT_EQ(call("POST", u.create, u.body), "200") << u.kind;
        u.row = rest_answer();
        ASSERT_GT(std::atoi(u.row.c_str()), 0) << u.kind << " " << u.row;
        ASSERT_EQ(call("POST", std::string("rest/domain/example.com/wave/") + u.kind + "/" + u.row, "", "tone.wav"),
                  "200")
            << u.kind;
        ASSERT_EQ(call("GET", std::string("rest/domain/example.com/wave/") + u.kind + "/" + u.row, ""), "200");
        ASSERT_TRUE(rest_answer() == tone) << u.kind;
    }
    ASSERT_EQ(download("backup.tar"), "200");
    ASSERT_EQ(run_command("tar -tf backup.tar > list.txt 2>err.txt; echo $?"), "0\n") << read_whole("err.txt");
    const std::string list = read_whole("list.txt");
    EXPECT_NE(list.find("\naudio_upload/audio-" + uploads[0].row + ".wav\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\naudio_upload/moh-" + uploads[1].row + ".wav\n"), std::string::npos) << list;

    ASSERT_EQ(call("DELETE", "rest/domain/example.com/audio/" + uploads[0].row, ""), "200");
    ASSERT_EQ(call("DELETE", "rest/domain/example.com/moh?id=" + uploads[1].row, ""), "200");
    for (const uploaded_file& u : uploads)
        EXPECT_NE(call("GET", std::string("rest/domain/example.com/wave/") + u.kind + "/" + u.row, ""), "200")
            << u.kind;

    // Restored: the answer is the form's page, which the test folder lacks.
    ASSERT_EQ(upload("backup.tar"), "404") << read_whole("answer.txt");
    ASSERT_TRUE(served_pbx::output_has("Configuration: Successfully loaded configuration", 60000))
        << read_whole("output.txt");
    for (const uploaded_file& u : uploads) {
        EXPECT_EQ(call("GET", std::string("rest/domain/example.com/wave/") + u.kind + "/" + u.row, ""), "200")
            << u.kind;
        EXPECT_TRUE(rest_answer() == tone) << u.kind << ": " << rest_answer().size() << " bytes";
    }
}

// A tenant's archive through the REST requests: exported from example.com
// with its download name, read by GNU tar, and loaded into a new domain,
// which then holds the same account names.
TEST_F(config_backup_program, tenant_archive_moves_accounts_to_another_domain)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (server == nullptr || cookie.empty())
        return;
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/domains/example.com",
                                    .head_file = "head.txt"}),
              "200");
    EXPECT_EQ(rest_header("Content-Type"), "application/x-tar");
    EXPECT_NE(rest_header("Content-Disposition").find("-example.com.tar"), std::string::npos)
        << read_whole("head.txt");
    ASSERT_EQ(std::rename("body.txt", "tenant.tar"), 0);
    EXPECT_EQ(run_command("tar -tf tenant.tar | head -n 1"), "domain.xml\n");
    EXPECT_NE(run_command("tar -xOf tenant.tar domain.xml").find("<primary-name><display>41</display><name>41</name>"),
              std::string::npos);

    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = "rest/system/domains",
                                    .body = "[\"copy.test\"]"}),
              "200")
        << rest_answer();
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "PUT", .path = "rest/system/domains/copy.test",
                                    .body_file = "tenant.tar"}),
              "200");
    EXPECT_EQ(rest_answer(), "true");
    std::map<std::string, std::string> domain_of_row;
    for (auto& d : server->records("domains"))
        domain_of_row[d["row"]] = d["name"];
    std::vector<std::string> copied;
    for (auto& a : server->records("user_alias"))
        if (domain_of_row[a["domain"]] == "copy.test")
            copied.push_back(a["name"]);
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"40", "41"}));
}

} // namespace
