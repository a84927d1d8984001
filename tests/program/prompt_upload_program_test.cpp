// Prompts, greetings and alias recordings uploaded, played and refused
// through the started program (curl, sox): each lands in its owner's file
// and cell, a recording of the wrong kind or a slot out of range changes
// nothing, and another tenant's number stays its own.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class prompt_upload_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // The answer's status code; body.txt and headers.txt hold the rest.
    std::string curl(const std::string& method, const std::string& path, const std::string& options = "")
    {
        return rest_curl(http_port, {.credentials = "admin:",
                                     .method = method,
                                     .path = path,
                                     .head_file = "headers.txt",
                                     .options = options});
    }
    static std::string body() { return rest_answer(); }

    // An account of the kind with a row of its own table.
    static int make_account(int domain, const char* name, const char* type, table& rows)
    {
        const str id = create_user(domain, 0, {str(name)}, str(type), true, false);
        if (!id.is_integer())
            return 0;
        const int row = rows.new_row(true);
        tbl_users.set(id.to_int(), col::users::id, str(row, 0), save::now);
        return id.to_int();
    }

    // The cell of the account's own row, as the running program holds it.
    std::string cell(const std::string& table, int type_row, const std::string& column)
    {
        for (auto& row : server->records(table))
            if (row["row"] == std::to_string(type_row))
                return row[column];
        return "";
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
};

TEST_F(prompt_upload_program, prompts_land_in_their_owners_files_and_cells)
{
    if (run_command("command -v curl").empty() || run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "curl or sox is not installed";
    ASSERT_EQ(run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer good.wav synth 1 sine 440 2>&1; "
                          "sox -n -r 8000 -c 1 -b 16 -e signed-integer other.wav synth 1 sine 660 2>&1; "
                          "sox -n -r 16000 -c 1 -b 16 -e signed-integer wide.wav synth 1 sine 440 2>&1; echo $?"),
              "0\n");
    server = std::make_unique<served_pbx>([] {});
    const int domain = prepare_call_tables("example.com", {{"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    const int other = prepare_call_tables("other.org", {{"51", "secret-51", ""}}, {}, {});
    ASSERT_GT(other, 0);
    ctrl_run_mutex.lock("prompt_upload_program", 1);
    const int attendant = make_account(domain, "80", "attendants", tbl_attendants);
    const int ivrnode = make_account(domain, "81", "ivrnodes", tbl_ivrnodes);
    const int page = make_account(domain, "82", "hoots", tbl_hoots);
    const int acd = make_account(domain, "70", "acds", tbl_acds);
    const int a41 = find_account(domain, str("41"));
    const int a51 = find_account(other, str("51"));
    auto audio_row = [](table& rows, const char* column, const char* name, int in_domain) {
        const int row = rows.new_row(true);
        rows.set(row, str("domain"), str(in_domain, 0), save::later);
        rows.set(row, str(column), str(name), save::now);
        return row;
    };
    const int moh = audio_row(tbl_mohs, "file", "", domain);
    const int escaping = audio_row(tbl_mohs, "file", "../pbx.xml", domain);
    const int settings = audio_row(tbl_mohs, "file", "pbx.xml", domain);
    const int foreign = audio_row(tbl_mohs, "file", "", other);
    const int outside = audio_row(tbl_audiofiles, "name", "recordings/x.wav", domain);
    auto type_row = [](int account) { return tbl_users.get(account, col::users::id).to_int(); };
    const int extension_row = type_row(a41);
    const int attendant_row = type_row(attendant), ivrnode_row = type_row(ivrnode), page_row = type_row(page),
              acd_row = type_row(acd);
    ctrl_run_mutex.unlock("prompt_upload_program", 2);
    ASSERT_TRUE(attendant > 0 && ivrnode > 0 && page > 0 && acd > 0);

    int sip_port = 0;
    std::string why;
    ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why)) << why;

    struct prompt {
        std::string path, file, table;
        int row;
        std::string column, cell_value;
    };
    const std::string att = std::to_string(attendant), ivr = std::to_string(ivrnode), pag = std::to_string(page),
                      acdn = std::to_string(acd), n41 = std::to_string(a41);
    const prompt prompts[] = {
        {"rest/attendant/80@example.com/wave/2", "recordings/att2_" + att + ".wav", "attendants", attendant_row,
         "wf2", "recordings/att2_" + att + ".wav"},
        {"rest/attendant/80@example.com/wave/main", "recordings/att" + att + ".wav", "attendants", attendant_row,
         "wavfile", "recordings/att" + att + ".wav"},
        {"rest/ivrnode/81@example.com/wave", "recordings/ivr" + ivr + ".wav", "ivrnodes", ivrnode_row, "wavfile",
         "recordings/ivr" + ivr + ".wav"},
        {"rest/page/82@example.com/wave", "recordings/pag" + pag + ".wav", "hoots", page_row, "wavfile",
         "recordings/pag" + pag + ".wav"},
        {"rest/acd/70@example.com/wave/3", "recordings/acd3_" + acdn + ".wav", "acds", acd_row, "wavfile3",
         "recordings/acd3_" + acdn + ".wav"},
        {"rest/user/41@example.com/greetings/personal3", "recordings/personal" + n41 + "-3.wav", "", 0, "", ""},
    };
    for (const prompt& p : prompts) {
        EXPECT_EQ(curl("POST", p.path, "--data-binary @good.wav"), "200") << p.path;
        EXPECT_EQ(body(), "true") << p.path;
        EXPECT_EQ(run_command("cmp good.wav " + p.file + " && echo same"), "same\n") << p.path;
        if (!p.table.empty()) {
            EXPECT_EQ(cell(p.table, p.row, p.column), p.cell_value) << p.path;
        }
        EXPECT_EQ(curl("GET", p.path), "200") << p.path;
        EXPECT_EQ(run_command("sox -t wav body.txt -n stat 2>&1 | grep -c 'Length (seconds)'"), "1\n") << p.path;
        EXPECT_EQ(curl("GET", p.path, "-r 0-99"), "206") << p.path;
        EXPECT_EQ(body().size(), 100u) << p.path;
        // Neither another rate nor a text replaces the prompt.
        EXPECT_EQ(curl("POST", p.path, "--data-binary @wide.wav"), "404") << p.path;
        EXPECT_EQ(curl("PUT", p.path, "--data-binary 'no audio'"), "404") << p.path;
        EXPECT_EQ(run_command("cmp good.wav " + p.file + " && echo same"), "same\n") << p.path;
        if (!p.table.empty()) {
            EXPECT_EQ(cell(p.table, p.row, p.column), p.cell_value) << p.path;
        }
        EXPECT_EQ(curl("DELETE", p.path), "404") << p.path;
    }
    EXPECT_EQ(curl("GET", "rest/user/41@example.com/greetings"), "200");
    EXPECT_EQ(body(), "{\"name\":false,\"personal1\":false,\"personal2\":false,\"personal3\":true,\"personal4\":false,"
                      "\"personal5\":false,\"ringback\":false}");
    EXPECT_EQ(curl("GET", "rest/user/41@example.com/greetings/ringback"), "404");
    // The setting lists the personal greetings present.
    EXPECT_EQ(curl("POST", "rest/user/41@example.com/greetings/personal2", "--data-binary @good.wav"), "200");
    EXPECT_EQ(cell("extensions", extension_row, "personal_greetings"), "2 3");
    EXPECT_EQ(curl("POST", "rest/user/41@example.com/greetings/personal2", "--data-binary ''"), "200");
    EXPECT_EQ(cell("extensions", extension_row, "personal_greetings"), "3");
    EXPECT_EQ(curl("POST", "rest/user/41@example.com/greetings/personal9", "--data-binary @good.wav"), "200");
    EXPECT_EQ(body(), "true");

    // Slots out of range write nothing.
    EXPECT_EQ(curl("POST", "rest/attendant/80@example.com/wave/9", "--data-binary @good.wav"), "404");
    EXPECT_EQ(curl("POST", "rest/acd/70@example.com/wave/12", "--data-binary @good.wav"), "404");
    EXPECT_EQ(run_command("ls recordings | grep -c -e '^att9_' -e '^acd12_'"), "0\n");

    // An empty body removes: the cell empties and the file goes.
    EXPECT_EQ(curl("POST", "rest/ivrnode/81@example.com/wave", "--data-binary ''"), "200");
    EXPECT_EQ(cell("ivrnodes", ivrnode_row, "wavfile"), "");
    EXPECT_TRUE(wait_until([&] { return run_command("test -e recordings/ivr" + ivr + ".wav || echo gone") == "gone\n"; }, 30000));

    // Aliases: a global number made primary, its recording, another
    // tenant's claim on it and the last alias of an account.
    const std::string aliases = "rest/account/41@example.com/alias";
    ASSERT_EQ(curl("POST", aliases, "--data-binary '{\"display\":\"+1 (212) 555-0100\",\"primary\":true}'"), "200");
    const std::string alias_row = body();
    ASSERT_EQ(curl("GET", aliases), "200");
    const std::string listing = body();
    EXPECT_NE(listing.find("\"" + alias_row + "\":{\"user\":" + n41 + ",\"primary\":true,\"name\":\"+12125550100\""),
              std::string::npos)
        << listing;
    bool did = false;
    for (auto& row : server->records("user_alias"))
        if (row["row"] == alias_row)
            did = row["type"] == "did" && row["name"] == "+12125550100";
    EXPECT_TRUE(did);
    EXPECT_EQ(curl("PUT", aliases + "/" + alias_row, "-H 'Content-Type: audio/wav; x=1' --data-binary @other.wav"),
              "200");
    EXPECT_EQ(run_command("cmp other.wav recordings/alias" + alias_row + ".wav && echo same"), "same\n");
    EXPECT_EQ(curl("PUT", aliases + "/" + alias_row, "-H 'Content-Type: audio/wav' --data-binary @wide.wav"), "404");
    EXPECT_EQ(run_command("cmp other.wav recordings/alias" + alias_row + ".wav && echo same"), "same\n");
    EXPECT_EQ(curl("POST", "rest/account/51@other.org/alias", "--data-binary '{\"display\":\"+1 212 555 0100\"}'"),
              "404");
    EXPECT_EQ(curl("POST", aliases, "--data-binary '{\"display\":\"51\"}'"), "200") << "a name of the other tenant";
    ASSERT_EQ(curl("GET", "rest/account/51@other.org/alias"), "200");
    const std::string only = body().substr(2, body().find('"', 2) - 2);
    EXPECT_EQ(curl("DELETE", "rest/account/51@other.org/alias/" + only), "404");
    EXPECT_EQ(curl("DELETE", aliases + "/" + only), "404") << "another account's row";
    EXPECT_EQ(curl("PUT", aliases + "/" + only, "--data-binary '{\"primary\":true}'"), "404")
        << "another account's row";
    (void)a51;

    // Music on hold and audio files by row.
    const std::string before = run_command("md5sum pbx.xml");
    ASSERT_NE(before.find(" pbx.xml"), std::string::npos) << before;
    const std::string waves = "rest/domain/example.com/wave/";
    const std::string m = std::to_string(moh);
    EXPECT_EQ(curl("POST", waves + "moh/" + m, "--data-binary @good.wav"), "200");
    EXPECT_EQ(run_command("cmp good.wav audio_upload/moh-" + m + ".wav && echo same"), "same\n");
    EXPECT_EQ(cell("mohs", moh, "file"), "audio_upload/moh-" + m + ".wav");
    EXPECT_EQ(curl("GET", waves + "moh/" + m, "-r 0-9"), "206");
    struct refusal {
        std::string path, status;
    };
    const refusal refusals[] = {
        {waves + "moh/" + std::to_string(escaping), "404"},
        {waves + "moh/" + std::to_string(settings), "404"},
        {waves + "moh/" + std::to_string(foreign), "404"},
        {waves + "audio/" + std::to_string(outside), "404"},
        {waves + "video/" + m, "404"},
        {"rest/system/wave/moh/" + std::to_string(escaping), "404"},
    };
    for (const refusal& r : refusals)
        EXPECT_EQ(curl("POST", r.path, "--data-binary @good.wav"), r.status) << r.path;
    EXPECT_EQ(run_command("md5sum pbx.xml"), before);
    EXPECT_EQ(cell("mohs", foreign, "file"), "");
    // The system's administrator reaches every domain's row.
    const std::string f = std::to_string(foreign);
    EXPECT_EQ(curl("POST", "rest/system/wave/moh/" + f, "--data-binary @good.wav"), "200");
    EXPECT_EQ(run_command("cmp good.wav audio_upload/moh-" + f + ".wav && echo same"), "same\n");
}

} // namespace
