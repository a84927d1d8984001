// A tenant's administrator creates and deletes accounts with curl against
// the started program, and the new extension registers with its password
// (sipp).
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class account_creation_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    void start(const std::map<std::string, std::string>& domain_cells = {})
    {
        server = std::make_unique<served_pbx>([] {});
        domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, domain_cells);
        ASSERT_NE(domain, 0);
        for (const auto& e : seeded)
            seeded_rows.push_back(seed_entry(e[0] == std::string("D") ? domain : 99, e[1], e[2], e[3], e[4]));
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;
    }

    // The answer's status code; its body goes to body.txt.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }
    std::string answer() { return rest_answer(); }

    // What the account rows on disk hold, names and bytes.
    static std::string stored_accounts()
    {
        return run_command("cd users && ls -l --time-style=full-iso; cat * 2>/dev/null | md5sum; "
                           "cd ../extensions && ls -l --time-style=full-iso; cat * 2>/dev/null | md5sum");
    }

    std::string registers(const std::string& user, const std::string& password)
    {
        const std::string data = std::string(PBX_TEST_DATA) + "/sipp/";
        return run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + data +
                           "registrar_register.xml -s " + user + " -au " + user + " -ap '" + password +
                           "' -m 1 -t u1 -i 127.0.0.1 -mp 0 -recv_timeout 30000 -timeout 60s -nostdin "
                           "-key expires 300 -key params '' 2>&1; echo \"exit=$?\"");
    }

    // An address-book row written before the program starts.
    static int seed_entry(int in_domain, const char* first, const char* name, const char* company, const char* number)
    {
        ctrl_run_mutex.lock("seed_entry", 1);
        const int row = tbl_adrbook.new_row(true);
        tbl_adrbook.set(row, col::adrbook::domain, str(in_domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::first, str(first), save::later);
        tbl_adrbook.set(row, col::adrbook::name, str(name), save::later);
        tbl_adrbook.set(row, col::adrbook::company, str(company), save::later);
        tbl_adrbook.set(row, col::adrbook::number, str(number), save::now);
        ctrl_run_mutex.unlock("seed_entry", 2);
        return row;
    }

    // The values of a member in an answer, in order.
    static std::string members(const std::string& json, const std::string& name)
    {
        std::string out;
        const std::string key = "\"" + name + "\":";
        for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
            const size_t from = at + key.size();
            const size_t to = json.find_first_of(",}", from);
            out += json.substr(from, to - from) + " ";
        }
        return out;
    }

    // Root's password, two tenants and their administrators.
    void set_up_tenants()
    {
        ASSERT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
        ASSERT_EQ(curl(root, "POST", "rest/system/domains", "[\"other.test\"]"), "200");
        ASSERT_EQ(curl(root, "POST", "rest/domain/example.com/config",
                       "{\"admins\":[{\"name\":\"anna\",\"password\":\"Anna-pw-1234\"}],\"max_hunts\":\"1\"}"),
                  "200");
        ASSERT_EQ(curl(root, "POST", "rest/domain/other.test/config",
                       "{\"admins\":[{\"name\":\"olga\",\"password\":\"Olga-pw-1234\"}]}"),
                  "200");
    }

    const std::string root = "admin:Root-pw-1234";
    const std::string anna = "anna:Anna-pw-1234";
    const std::string olga = "olga:Olga-pw-1234";
    std::vector<std::vector<const char*>> seeded;
    std::vector<int> seeded_rows;
    std::unique_ptr<served_pbx> server;
    int domain = 0, sip_port = 0, http_port = 0;
};

// Credit is money: the account settings and the credit route take it from
// a system administrator only, but an account CSV (a new account's or an
// update's "credit" column) gave a tenant's administrator any credit.
TEST_F(account_creation_program, only_the_system_administrator_gives_credit_through_an_account_csv)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(set_up_tenants());
    const std::string addacc = "rest/domain/example.com/addacc";
    auto credit_of = [&](const std::string& name) {
        EXPECT_EQ(curl(root, "GET", "rest/domain/example.com/extensions?account=" + name, ""), "200");
        return members(answer(), "credit");
    };
    EXPECT_EQ(curl(anna, "POST", addacc,
                   "{\"csv\":\"type;alias;credit;password;web_pass\\nextensions;46;1000;Sip-pw-4646;Web-pw-4646\\n\"}"),
              "200");
    EXPECT_EQ(credit_of("46"), "\"\" ");
    EXPECT_TRUE(server->output_has("\"credit\" not changed: only a system administrator sets the credit", 30000));
    EXPECT_EQ(curl(anna, "POST", addacc, "{\"type\":\"modify\",\"csv1\":\"type;alias;credit\\nextensions;40;777\\n\"}"),
              "200");
    EXPECT_EQ(credit_of("40"), "\"\" ");

    EXPECT_EQ(curl(root, "POST", addacc, "{\"type\":\"modify\",\"csv1\":\"type;alias;credit\\nextensions;40;777\\n\"}"),
              "200");
    EXPECT_EQ(credit_of("40"), "\"777\" ");
}

TEST_F(account_creation_program, a_tenant_administrator_creates_and_deletes_accounts)
{
    if (run_command("command -v curl").empty() || run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sipp is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string addacc = "rest/domain/example.com/addacc";

    EXPECT_EQ(curl(anna, "POST", addacc,
                   "{\"type\":\"extensions\",\"account_ext\":\"41\",\"password\":\"Pass-41-x\",\"first_name\":"
                   "\"Ann\"}"),
              "200");
    EXPECT_EQ(answer(), "{}");
    EXPECT_EQ(curl(anna, "PUT", addacc, "{\"type\":\"extensions\",\"account_ext\":\"42\",\"password\":\"Pass-42-x\"}"),
              "200");
    EXPECT_EQ(answer(), "{}");

    // Nothing made, each for its own reason, and no row touched.
    const std::string before = stored_accounts();
    struct refusal {
        const char* who;
        const char* method;
        const char* path;
        const char* body;
        const char* status;
        const char* why = nullptr;  // words of the answer's reason
    };
    const refusal refusals[] = {
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"extensions\",\"account_ext\":\"41\"}", "400"},
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"extensions\",\"account_ext\":\"\"}", "400"},
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"users\",\"account\":\"77\"}", "400"},
        {"anna", "POST", "rest/domain/example.com/addacc",
         "{\"type\":\"extensions\",\"account_ext\":\"43\",\"mac\":\"0004f2zz0000\"}", "400"},
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"colines\",\"account\":\"77\"}", "400"},
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"hunts\",\"account\":\"500 501\"}", "403"},
        {"olga", "POST", "rest/domain/example.com/addacc", "{\"type\":\"extensions\",\"account_ext\":\"44\"}", "403"},
        {"olga", "DELETE", "rest/domain/example.com/addacc/41", "", "403"},
        {"anna", "PATCH", "rest/domain/example.com/addacc", "{}", "404"},
        // A CSV that asks for no account says what it lacks.
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"\",\"csv\":\"\"}", "400",
         "\"csv\" holds no CSV text"},
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"\",\"csv\":\"name,first_name\\n45,Ann\\n\"}",
         "400", "names no columns \"type\" and \"alias\""},
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"\",\"csv\":\"type,alias\\n,45\\nhunts,\\n\"}",
         "400", "no line of \"csv\" gives both"},
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"\",\"csv\":\"type,alias\\nextensions,41\\n\"}",
         "400", "\"41\" is already in use"},
        // The password policy holds for the CSV's password columns.
        {"anna", "POST", "rest/domain/example.com/addacc",
         "{\"type\":\"\",\"csv\":\"type,alias,password\\nextensions,46,Pass-46-x\\nextensions,47,1234\\n\"}", "400",
         "the column \"password\" of \"47\" in \"csv\" does not meet the password policy"},
        {"anna", "POST", "rest/domain/example.com/addacc",
         "{\"type\":\"modify\",\"csv1\":\"type;alias;web_pass\\nextensions;41;12\\n\"}", "400",
         "the column \"web_pass\" of \"41\" in \"csv1\" does not meet the password policy"},
        // An update that reaches no account says so too.
        {"anna", "POST", "rest/domain/example.com/addacc", "{\"type\":\"modify\",\"csv1\":\"\"}", "400",
         "\"csv1\" holds no CSV text"},
        {"anna", "POST", "rest/domain/example.com/addacc",
         "{\"type\":\"modify\",\"csv1\":\"Type,Alias,first_name\\nextensions,41,Al\\n\"}", "400",
         "the first line of \"csv1\" names no columns"},
        {"anna", "POST", "rest/domain/example.com/addacc",
         "{\"type\":\"modify\",\"csv1\":\"type, alias,first_name\\nextensions,41,Al\\n\"}", "400",
         "the first line of \"csv1\" names no columns"},
        {"anna", "POST", "rest/domain/example.com/addacc",
         "{\"type\":\"modify\",\"csv1\":\"type,alias,first_name\\nextensions,49 48,Al\\n\"}", "400",
         "no account that \"csv1\" names is in the domain"},
    };
    for (const refusal& r : refusals) {
        const std::string credentials = std::string(r.who) == "anna" ? anna : olga;
        EXPECT_EQ(curl(credentials, r.method, r.path, r.body), r.status) << r.who << " " << r.method << " " << r.body;
        if (r.why != nullptr) {
            EXPECT_NE(answer().find(r.why), std::string::npos) << r.body << ": " << answer();
        }
    }
    // A cell longer than its field is refused as the form's member would
    // be, not dropped from an account made all the same.
    EXPECT_EQ(curl(anna, "POST", addacc,
                   "{\"type\":\"\",\"csv\":\"type,alias,first_name\\nextensions,46,Al\\nextensions,47," +
                       std::string(5000, 'A') + "\\n\"}"),
              "400");
    EXPECT_NE(answer().find("the column \"first_name\" of \"47\" in \"csv\" is longer than its field takes"),
              std::string::npos)
        << answer();
    EXPECT_EQ(stored_accounts(), before);
    // One known name is enough for an update.
    EXPECT_EQ(curl(anna, "POST", addacc,
                   "{\"type\":\"modify\",\"csv1\":\"type,alias,first_name\\nextensions,49 41,Al\\n\"}"),
              "200")
        << answer();
    EXPECT_EQ(answer(), "{}");
    EXPECT_EQ(curl(anna, "GET", "rest/domain/example.com/extensions", ""), "200");
    EXPECT_NE(answer().find("\"name\":\"41\",\"first_name\":\"Al\""), std::string::npos) << answer();
    EXPECT_EQ(curl(anna, "DELETE", addacc + "/500", ""), "200");
    EXPECT_EQ(answer(), "false");

    // One hunt group fits the limit.
    EXPECT_EQ(curl(anna, "POST", addacc, "{\"type\":\"hunts\",\"account\":\"500\"}"), "200");
    EXPECT_EQ(curl(anna, "POST", addacc, "{\"type\":\"hunts\",\"account\":\"501\"}"), "403");

    EXPECT_EQ(curl(anna, "DELETE", addacc + "/42", ""), "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(curl(anna, "DELETE", addacc + "/42", ""), "200");
    EXPECT_EQ(answer(), "false");
    EXPECT_EQ(curl(anna, "GET", addacc, ""), "200");
    EXPECT_EQ(answer(), "{}");

    // The new user's way in: the phone registers with the password given.
    const std::string out = registers("41", "Pass-41-x");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_EQ(registers("42", "Pass-42-x").find("exit=0"), std::string::npos);
}

// Accounts imported over REST (a CSV body) are written whole before the
// answer: the next start, whose sanity check gives the rows the defaults it
// expects, finds nothing to change, so it replaces no row file (every file
// keeps its inode and its modification time), and serves the same accounts.
TEST_F(account_creation_program, a_start_after_an_import_writes_no_row_file_again)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    std::string csv = "type;alias;first_name;display_name;password;cfb\\n";
    for (int n = 100; n < 160; n++)
        csv += "extensions;" + std::to_string(n) + ";F" + std::to_string(n) + ";L" + std::to_string(n) + ";Pw-" +
               std::to_string(n) + "-x;" + (n == 101 ? "busy" : "") + "\\n";
    ASSERT_EQ(curl("admin:", "POST", "rest/domain/example.com/addacc", "{\"type\":\"\",\"csv\":\"" + csv + "\"}"),
              "200")
        << answer();
    EXPECT_EQ(curl("admin:", "GET", "rest/domain/example.com/extensions", ""), "200");
    const std::string listed = answer();
    ASSERT_NE(listed.find("\"159\""), std::string::npos) << listed;
    EXPECT_EQ(server->stop_with(SIGTERM, 60000), 0);

    // Name, inode and modification time (nanoseconds) of every row file.
    const std::string files = "for d in users extensions user_alias domains; do find $d -name '*.xml' "
                              "-printf '%p %i %T@\\n'; done | sort";
    const std::string before = run_command(files);
    ASSERT_NE(before.find("extensions/"), std::string::npos) << before;
    server = std::make_unique<served_pbx>([] {});
    std::string why;
    ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why)) << why;
    ASSERT_TRUE(wait_until([&] { return curl("admin:", "GET", "rest/domain/example.com/extensions", "") == "200"; },
                           60000));
    EXPECT_EQ(answer(), listed);
    EXPECT_EQ(run_command(files), before);
    EXPECT_EQ(server->stop_with(SIGTERM, 60000), 0);
    EXPECT_EQ(run_command(files), before) << "the stop wrote row files";
}

// The domain's limit holds for a CSV import whose names are quoted and
// hold the separator: each line is one extension however many commas its
// fields carry, so three more than the limit allows are refused whole.
TEST_F(account_creation_program, an_import_with_quoted_commas_is_held_to_the_limit)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start({{"max_extensions", "3"}}));
    const std::string addacc = "rest/domain/example.com/addacc";
    const std::string before = stored_accounts();
    EXPECT_EQ(curl("admin:", "POST", addacc,
                   "{\"type\":\"\",\"csv\":\"alias,display_name,type\\n500,\\\"Smith, Ann\\\",extensions\\n"
                   "501,\\\"Jones, Bob\\\",extensions\\n502,\\\"Lee, Cy\\\",extensions\\n\"}"),
              "403")
        << answer();
    EXPECT_NE(answer().find("max_extensions"), std::string::npos) << answer();
    EXPECT_EQ(stored_accounts(), before);
    // Two of them fit beside extension 40.
    EXPECT_EQ(curl("admin:", "POST", addacc,
                   "{\"type\":\"\",\"csv\":\"alias,display_name,type\\n500,\\\"Smith, Ann\\\",extensions\\n"
                   "501,\\\"Jones, Bob\\\",extensions\\n\"}"),
              "200")
        << answer();
    EXPECT_EQ(curl("admin:", "GET", "rest/domain/example.com/extensions", ""), "200");
    const std::string listed = answer();
    EXPECT_NE(listed.find("\"name\":\"500\",\"first_name\":\"\",\"display_name\":\"Smith, Ann\""), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("\"display_name\":\"Jones, Bob\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("Lee, Cy"), std::string::npos) << listed;
}

// A CSV saved as UTF-8 by a spreadsheet opens with the byte order mark and
// ends its lines with CR LF: the first column is still the column it names.
TEST_F(account_creation_program, an_import_saved_with_a_byte_order_mark_keeps_its_first_column)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string addacc = "rest/domain/example.com/addacc";
    EXPECT_EQ(curl("admin:", "POST", addacc,
                   "{\"type\":\"\",\"csv\":\"\xEF\xBB\xBF" "first_name,type,alias\\r\\nAnn,extensions,510\\r\\n\"}"),
              "200")
        << answer();
    EXPECT_EQ(curl("admin:", "POST", addacc,
                   "{\"type\":\"\",\"csv\":\"\\ufefftype,alias,first_name\\r\\nextensions,511,Bo\\r\\n\"}"),
              "200")
        << answer();
    EXPECT_EQ(curl("admin:", "GET", "rest/domain/example.com/extensions", ""), "200");
    const std::string listed = answer();
    EXPECT_NE(listed.find("\"name\":\"510\",\"first_name\":\"Ann\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"name\":\"511\",\"first_name\":\"Bo\""), std::string::npos) << listed;
}

// The request log shows an imported CSV, but its password and PIN columns
// only as fingerprints; the phone registers with the password all the same.
TEST_F(account_creation_program, an_import_logs_its_passwords_as_fingerprints)
{
    if (run_command("command -v curl").empty() || run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sipp is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string addacc = "rest/domain/example.com/addacc";
    EXPECT_EQ(curl("admin:", "POST", addacc,
                   "{\"type\":\"\",\"csv\":\"type,alias,password,mb_pin,first_name\\r\\n"
                   "extensions,520,Csv-Pass-520x,97531864,Ann\\r\\n\"}"),
              "200")
        << answer();
    EXPECT_EQ(curl("admin:", "POST", addacc,
                   "{\"type\":\"modify\",\"csv1\":\"type,alias,web_pass\\nextensions,520,\\\"Web,Pass-520y\\\"\\n\"}"),
              "200")
        << answer();
    ASSERT_TRUE(served_pbx::output_has("extensions,520,sha256:", 30000));
    ASSERT_TRUE(served_pbx::output_has("\\nextensions,520,sha256:", 30000));
    const std::string out = registers("520", "Csv-Pass-520x");
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    const std::string logged = read_whole("output.txt");
    EXPECT_NE(logged.find("type,alias,password,mb_pin,first_name"), std::string::npos);
    for (const char* secret : {"Csv-Pass-520x", "97531864", "Pass-520y"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

// The server half keeps what a phone authenticates against from one
// registration to the next Call-ID of its address: a password changed or an
// account deleted over REST holds from the next REGISTER on all the same.
TEST_F(account_creation_program, a_changed_password_or_a_deleted_account_holds_at_the_next_register)
{
    if (run_command("command -v curl").empty() || run_command("command -v sipp").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sipp is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    const std::string addacc = "rest/domain/example.com/addacc";
    ASSERT_EQ(curl(anna, "POST", addacc, "{\"type\":\"extensions\",\"account_ext\":\"41\",\"password\":\"Pass-41-x\"}"),
              "200");
    struct step {
        const char* what;
        const char* method;
        const char* body;  // to user_settings/41, or nothing for a plain REGISTER
        const char* password;
        bool registers;
    };
    const step steps[] = {
        {"first registration", "", "", "Pass-41-x", true},
        {"next Call-ID, same password", "", "", "Pass-41-x", true},
        {"old password after a change", "POST", "{\"password\":\"Pass-41-y\"}", "Pass-41-x", false},
        {"new password", "", "", "Pass-41-y", true},
        {"again the old one", "", "", "Pass-41-x", false},
        {"a new password used at once", "POST", "{\"password\":\"Pass-41-z\"}", "Pass-41-z", true},
        {"deleted account", "DELETE", "", "Pass-41-z", false},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        if (std::string(s.method) == "POST") {
            ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/user_settings/41", s.body), "200");
        } else if (std::string(s.method) == "DELETE") {
            ASSERT_EQ(curl(anna, "DELETE", addacc + "/41", ""), "200");
        }
        const std::string out = registers("41", s.password);
        EXPECT_EQ(out.find("exit=0") != std::string::npos, s.registers) << out;
    }
}

TEST_F(account_creation_program, the_address_book_merges_domain_personal_and_extension_entries)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    seeded = {{"D", "Zoe", "Adams", "", "+4930111"}, {"D", "", "", "Acme Corp", "+4930222"},
              {"F", "Fred", "Foreign", "", "+4930333"}};
    ASSERT_NO_FATAL_FAILURE(start({{"display_format", "l_comma_f"}}));
    set_up_tenants();
    const std::string addacc = "rest/domain/example.com/addacc";
    ASSERT_EQ(curl(anna, "POST", addacc,
                   "{\"type\":\"extensions\",\"account_ext\":\"41\",\"web_pass\":\"Web-41-pass-x\","
                   "\"first_name\":\"Bob\",\"last_name\":\"Young\",\"email\":\"Bob Young <bob@example.com>; b2@x.test\"}"),
              "200");
    ASSERT_EQ(curl(anna, "POST", addacc,
                   "{\"type\":\"extensions\",\"account_ext\":\"42\",\"web_pass\":\"Web-42-pass-x\"}"),
              "200");
    const std::string u41 = "41:Web-41-pass-x", u42 = "42:Web-42-pass-x";
    const std::string book41 = "rest/user/41@example.com/adrbook", book42 = "rest/user/42@example.com/adrbook";

    // Extensions without names first, then by last name, comma order.
    ASSERT_EQ(curl(u41, "GET", book41, ""), "200");
    std::string list = answer();
    EXPECT_EQ(list.rfind("{\"total\":5,", 0), 0u) << list;
    EXPECT_EQ(members(list, "number"), "\"40\" \"42\" \"+4930222\" \"+4930111\" \"41\" ") << list;
    EXPECT_NE(list.find("\"email\":\"bob@example.com\""), std::string::npos) << list;
    EXPECT_EQ(list.find("Foreign"), std::string::npos) << list;

    // A personal entry of 41: the number in global form, its text kept.
    ASSERT_EQ(curl(u41, "POST", book41, "{\"first\":\"Carl\",\"name\":\"Brown\",\"number\":\"+49 (30) 555-1234\"}"),
              "200");
    const std::string own = answer();
    ASSERT_FALSE(own.empty());
    struct page {
        const char* query;
        const char* total;
        const char* numbers;
    };
    const page pages[] = {
        {"", "6", "\"40\" \"42\" \"+4930222\" \"+4930111\" \"+49305551234\" \"41\" "},
        {"?page=2&size=2", "6", "\"+4930222\" \"+4930111\" "},
        {"?page=4&size=2", "6", ""},
        {"?filter=BROWN", "1", "\"+49305551234\" "},
        {"?filter=555", "1", "\"+49305551234\" "},
        {"?filter=zz", "0", ""},
    };
    for (const page& p : pages) {
        ASSERT_EQ(curl(u41, "GET", book41 + p.query, ""), "200") << p.query;
        list = answer();
        EXPECT_EQ(members(list, "total"), std::string(p.total) + " ") << p.query << " " << list;
        EXPECT_EQ(members(list, "number"), p.numbers) << p.query << " " << list;
    }
    ASSERT_EQ(curl(u41, "GET", book41 + "?id=" + own, ""), "200");
    EXPECT_NE(answer().find("\"display_number\":\"+49 (30) 555-1234\""), std::string::npos) << answer();
    EXPECT_NE(answer().find("\"write\":true"), std::string::npos) << answer();

    // What the others may see and do.
    const std::string domain_entry = std::to_string(seeded_rows[0]);
    const std::string foreign_entry = std::to_string(seeded_rows[2]);
    struct attempt {
        std::string who, method, path, body, status;
    };
    const attempt attempts[] = {
        {u42, "GET", book42 + "?id=" + own, "", "404"},
        {u42, "DELETE", book42 + "?id=" + own, "", "404"},
        {u42, "POST", book42 + "?id=" + own, "{\"first\":\"X\"}", "403"},
        {u42, "GET", book41, "", "403"},
        {u41, "GET", book41 + "?id=" + foreign_entry, "", "404"},
        {u41, "POST", book41 + "?id=" + domain_entry, "{\"first\":\"X\"}", "403"},
        {u41, "DELETE", book41 + "?id=" + domain_entry, "", "404"},
        {u41, "PUT", book41, "{}", "404"},
        {u42, "GET", book42 + "?id=" + domain_entry, "", "200"},
    };
    for (const attempt& a : attempts)
        EXPECT_EQ(curl(a.who, a.method, a.path, a.body), a.status) << a.method << " " << a.path;
    EXPECT_NE(answer().find("\"write\":false"), std::string::npos) << answer();
    ASSERT_EQ(curl(u42, "GET", book42, ""), "200");
    EXPECT_NE(answer().find("\"total\":5,"), std::string::npos) << answer();

    // Each change shows in the next list.
    ASSERT_EQ(curl(u41, "POST", book41 + "?id=" + own, "{\"last\":\"Aaron\"}"), "200");
    ASSERT_EQ(curl(u41, "GET", book41 + "?page=2&size=1", ""), "200");
    EXPECT_EQ(members(answer(), "number"), "\"42\" ") << answer();
    ASSERT_EQ(curl(u41, "GET", book41 + "?page=3&size=1", ""), "200");
    EXPECT_EQ(members(answer(), "name"), "\"Aaron\" ") << answer();
    ASSERT_EQ(curl(u41, "GET", book41 + "?categories=1", ""), "200");
    EXPECT_EQ(answer(), "[\"\"]");
    ASSERT_EQ(curl(u41, "DELETE", book41 + "?id=" + own, ""), "200");
    EXPECT_EQ(answer(), "true");
    ASSERT_EQ(curl(u41, "GET", book41, ""), "200");
    EXPECT_EQ(members(answer(), "total"), "5 ") << answer();
}

// A REGISTER of the user as the JSON string a REST client posts.
std::string register_json(const std::string& user, const std::string& call_id)
{
    const std::string sip = "REGISTER sip:example.com SIP/2.0\\r\\n"
                            "Via: SIP/2.0/TCP 127.0.0.1:5099;branch=z9hG4bK-" + call_id + "\\r\\n"
                            "From: <sip:" + user + "@example.com>;tag=t" + call_id + "\\r\\n"
                            "To: <sip:" + user + "@example.com>\\r\\n"
                            "Call-ID: " + call_id + "\\r\\n"
                            "CSeq: 1 REGISTER\\r\\n"
                            "Contact: <sip:" + user + "@127.0.0.1:5099;transport=tcp>\\r\\n"
                            "Expires: 300\\r\\n"
                            "Content-Length: 0\\r\\n\\r\\n";
    return "\"" + sip + "\"";
}

TEST_F(account_creation_program, sip_requests_posted_over_rest_get_their_final_response)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    set_up_tenants();
    for (const char* name : {"41", "42"})
        ASSERT_EQ(curl(anna, "POST", "rest/domain/example.com/addacc",
                       std::string("{\"type\":\"extensions\",\"account_ext\":\"") + name +
                           "\",\"web_pass\":\"Web-" + name + "-pass-x\"}"),
                  "200");
    const std::string u41 = "41:Web-41-pass-x", sip41 = "rest/user/41@example.com/sip";
    const int before = server->row_count("registrations");

    ASSERT_EQ(curl(u41, "POST", sip41, register_json("41", "rest-reg-1")), "200") << read_whole("output.txt");
    EXPECT_EQ(answer().rfind("\"SIP/2.0 200", 0), 0u) << answer();
    EXPECT_NE(answer().find("rest-reg-1"), std::string::npos) << answer();
    EXPECT_TRUE(wait_until([&] { return server->row_count("registrations") == before + 1; }, 30000));
    // Only the path's account is taken without credentials.
    ASSERT_EQ(curl(u41, "POST", sip41, register_json("42", "rest-reg-2")), "200");
    EXPECT_EQ(answer().rfind("\"SIP/2.0 401", 0), 0u) << answer();
    EXPECT_EQ(curl("42:Web-42-pass-x", "POST", sip41, register_json("41", "rest-reg-3")), "403");

    struct row {
        const char* method;
        const char* query;
        std::string body;
        const char* status;
        const char* answer;
    };
    const row rows[] = {
        {"POST", "?async=1", register_json("41", "rest-reg-4"), "200", ""},
        {"POST", "?async=1", "", "200", ""},
        {"POST", "", "{\"sip\":1}", "400", ""},
        {"POST", "", "\"\"", "400", ""},
        {"GET", "", "", "404", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(curl(u41, r.method, sip41 + r.query, r.body), r.status) << r.method << r.query << r.body;
        EXPECT_EQ(answer(), r.answer) << r.method << r.query << r.body;
    }
}

} // namespace
