// The administrators' small tools against the started program with curl:
// audio files and music on hold kept apart between two tenants, the trunk
// list, the ring tones without login, billing plans, and the packet
// capture of a call between two sipp phones, read back by tshark.
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/missing_tool.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const std::string alice = "alice:Alice-pw-1234";  // administrator of example.com
const std::string bob = "bob:Bob-pw-1234";        // administrator of other.test
const std::string root = "admin:";                // the main administrator, from loopback

class admin_tools_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        server.reset();
        sipp_road_test::TearDown();
    }

    // example.com with 40 (whose calls are captured) and 41 and a disabled
    // trunk, other.test, an administrator for each, and one audio file of
    // example.com on disk.
    void start_program()
    {
        if (run_command("command -v curl").empty())
            SKIP_FOR_MISSING_TOOL() << "curl is not installed";
        domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
                                     {{"carrier", "127.0.0.1:5099", "", "<dis>TRUE</dis>"}}, {});
        ASSERT_GT(domain, 0);
        ctrl_run_mutex.lock("admin_tools_program", 1);
        create_domain({str("other.test")});
        other = find_domain_alias(str("other.test"));
        add_admin("alice", domain, "Alice-pw-1234");
        add_admin("bob", other, "Bob-pw-1234");
        audio_row = tbl_audiofiles.new_row(false);
        tbl_audiofiles.set(audio_row, col::audiofiles::name, str("audio_upload/a-1.wav"), save::later);
        tbl_audiofiles.set(audio_row, col::audiofiles::domain, str(domain, 0), save::now);
        const int ext = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
        tbl_extensions.set(ext, col::extensions::pcap, str("true"), save::now);
        ctrl_run_mutex.unlock("admin_tools_program", 2);
        ASSERT_EQ(run_command("mkdir -p audio_upload audio_moh && echo made"), "made\n");
        write_whole("audio_upload/a-1.wav", "RIFF");
        write_whole("audio_moh/jazz.wav", "RIFF");

        server = std::make_unique<served_pbx>([] {});
        http_port = free_tcp_port();
        ASSERT_NO_FATAL_FAILURE(start(*server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
        ASSERT_TRUE(wait_until([&] { return curl("", "GET", "rest/system/ringtones", "") != "000"; }, 60000))
            << output();
    }
    static void add_admin(const char* name, int admin_domain, const char* password)
    {
        const int row = tbl_admins.new_row(false);
        tbl_admins.set(row, col::admins::name, str(name), save::later);
        tbl_admins.set(row, col::admins::domain, str(admin_domain, 0), save::later);
        tbl_admins.set(row, col::admins::password, str(password), save::now);
    }

    // The answer's status code; its body goes to body.txt.
    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body)
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body});
    }
    static std::string answer() { return rest_answer(); }
    static bool exists(const std::string& path) { return run_command("test -e " + path + " && echo yes") == "yes\n"; }

    std::unique_ptr<served_pbx> server;
    int http_port = 0, domain = 0, other = 0, audio_row = 0;
};

TEST_F(admin_tools_program, tenants_see_and_remove_only_their_own_audio_and_music_on_hold)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (IsSkipped() || HasFatalFailure())
        return;
    // The start-up's default sources go; with no source at all, only the
    // largest upload is left.
    ASSERT_EQ(curl(root, "GET", "rest/system/moh", ""), "200");
    const std::string defaults = answer();
    for (size_t at = defaults.find(",\""); at != std::string::npos; at = defaults.find("},\"", at + 1)) {
        const size_t open = defaults.find('"', at) + 1;
        const std::string id = defaults.substr(open, defaults.find('"', open) - open);
        EXPECT_EQ(curl(root, "DELETE", "rest/system/moh?id=" + id, ""), "200");
        EXPECT_EQ(answer(), id);
    }
    EXPECT_EQ(curl(alice, "GET", "rest/domain/example.com/moh", ""), "200");
    EXPECT_EQ(answer(), "{\"maxsize\":16777216}");

    ASSERT_EQ(curl(root, "POST", "rest/system/moh", "{\"name\":\"System\",\"type\":\"file\",\"file\":\"system.wav\"}"),
              "200");
    const std::string system_moh = answer();
    ASSERT_EQ(curl(bob, "POST", "rest/domain/other.test/moh", "{\"name\":\"B\",\"type\":\"file\",\"file\":\"b.wav\"}"),
              "200");
    const std::string other_moh = answer();
    // A folder path from a tenant is not taken; a plain name is.
    ASSERT_EQ(curl(alice, "POST", "rest/domain/example.com/moh",
                   "{\"name\":\"A\",\"type\":\"file\",\"file\":\"../pbx.xml\"}"),
              "200");
    const std::string own_moh = answer();
    ASSERT_EQ(curl(alice, "POST", "rest/domain/example.com/moh?id=" + own_moh,
                   "{\"file\":\"audio_upload/a-1.wav\"}"),
              "200");
    EXPECT_TRUE(served_pbx::output_has("REST: Music on hold file ../pbx.xml ignored", 60000)) << output();
    EXPECT_EQ(curl(alice, "GET", "rest/domain/example.com/moh", ""), "200");
    EXPECT_NE(answer().find("\"" + own_moh + "\":{\"name\":\"A\",\"file\":\"\""), std::string::npos) << answer();
    ASSERT_EQ(curl(alice, "POST", "rest/domain/example.com/moh?id=" + own_moh, "{\"file\":\"jazz.wav\"}"), "200");

    EXPECT_EQ(curl(alice, "GET", "rest/domain/example.com/moh", ""), "200");
    const std::string seen = answer();
    EXPECT_NE(seen.find("\"" + system_moh + "\":{\"name\":\"System\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"" + own_moh + "\":{\"name\":\"A\",\"file\":\"jazz.wav\""), std::string::npos) << seen;
    EXPECT_EQ(seen.find("\"name\":\"B\""), std::string::npos) << seen;
    for (const std::string& id : {system_moh, other_moh}) {
        EXPECT_EQ(curl(alice, "DELETE", "rest/domain/example.com/moh?id=" + id, ""), "200");
        EXPECT_EQ(answer(), "0") << id;
    }
    EXPECT_EQ(curl(alice, "DELETE", "rest/domain/example.com/moh?id=" + own_moh, ""), "200");
    EXPECT_EQ(answer(), own_moh);
    // jazz.wav is the installation's music, which other domains hear too.
    EXPECT_TRUE(served_pbx::output_has("Music on hold file audio_moh/jazz.wav is left in place", 60000)) << output();
    EXPECT_TRUE(exists("audio_moh/jazz.wav"));
    EXPECT_TRUE(exists("pbx.xml"));
    EXPECT_TRUE(exists("audio_upload/a-1.wav"));

    // The audio catalogue: the system's rows are seen, not removed.
    ASSERT_EQ(curl(root, "POST", "rest/system/audio", "{\"type\":\"prompt\",\"string\":\"Sys\",\"domain\":\"\"}"), "200");
    const std::string system_audio = answer();
    ASSERT_EQ(curl(bob, "POST", "rest/domain/other.test/audio", "{\"string\":\"Theirs\"}"), "200");
    const std::string other_audio = answer();
    EXPECT_EQ(curl(alice, "GET", "rest/domain/example.com/audio", ""), "200");
    const std::string catalogue = answer();
    EXPECT_NE(catalogue.find("\"" + system_audio + "\":{\"file\":\"\",\"type\":\"prompt\",\"description\":\"Sys\""),
              std::string::npos)
        << catalogue;
    EXPECT_NE(catalogue.find("\"file\":\"audio_upload/a-1.wav\""), std::string::npos) << catalogue;
    EXPECT_EQ(catalogue.find("Theirs"), std::string::npos) << catalogue;
    for (const std::string& id : {system_audio, other_audio}) {
        EXPECT_EQ(curl(alice, "DELETE", "rest/domain/example.com/audio/" + id, ""), "200");
        EXPECT_EQ(answer(), "0") << id;
    }
    EXPECT_EQ(curl(alice, "DELETE", "rest/domain/example.com/audio/" + std::to_string(audio_row), ""), "200");
    EXPECT_EQ(answer(), std::to_string(audio_row));
    EXPECT_TRUE(wait_until([] { return !exists("audio_upload/a-1.wav"); }, 60000)) << output();
    EXPECT_EQ(curl(root, "GET", "rest/system/audio", ""), "200");
    EXPECT_NE(answer().find("Theirs"), std::string::npos) << answer();
}

// A tenant's music on hold uploaded through its page's route is the
// tenant's own: removing the source, or the whole tenant, takes the
// uploaded file with it. A source that names the installation's music
// (a plain name of audio_moh/, heard by every tenant) leaves that file
// in place, whoever removes the source that way.
TEST_F(admin_tools_program, removing_a_tenants_music_takes_its_uploads_but_never_the_shared_music)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (IsSkipped() || HasFatalFailure())
        return;
    if (run_command("command -v sox").empty())
        SKIP_FOR_MISSING_TOOL() << "sox is not installed";
    ASSERT_EQ(run_command("sox -n -r 8000 -c 1 -b 16 -e signed-integer tune.wav synth 1 sine 440 2>&1; echo $?"),
              "0\n");
    const struct {
        const char* name;
        std::string credentials;
        std::string domain;
        bool delete_tenant;
    } removals[] = {
        {"a source removed by its administrator", alice, "example.com", false},
        {"a deleted tenant", bob, "other.test", true},
    };
    for (const auto& r : removals) {
        SCOPED_TRACE(r.name);
        const std::string mohs = "rest/domain/" + r.domain + "/moh";
        ASSERT_EQ(curl(r.credentials, "POST", mohs, "{\"name\":\"Shared\",\"type\":\"file\",\"file\":\"jazz.wav\"}"),
                  "200");
        const std::string shared = answer();
        ASSERT_EQ(curl(r.credentials, "POST", mohs, "{\"name\":\"Own\",\"type\":\"file\"}"), "200");
        const std::string own = answer();
        const std::string upload = "audio_upload/moh-" + own + ".wav";
        EXPECT_EQ(rest_curl(http_port, {.credentials = r.credentials,
                                        .method = "POST",
                                        .path = "rest/domain/" + r.domain + "/wave/moh/" + own,
                                        .body_file = "tune.wav"}),
                  "200");
        ASSERT_EQ(run_command("cmp tune.wav " + upload + " && echo same"), "same\n");
        if (r.delete_tenant) {
            EXPECT_EQ(curl(root, "DELETE", "rest/system/domains/" + r.domain, ""), "200");
        } else {
            EXPECT_EQ(curl(r.credentials, "DELETE", mohs + "?id=" + shared, ""), "200");
            EXPECT_EQ(answer(), shared);
            EXPECT_EQ(curl(r.credentials, "DELETE", mohs + "?id=" + own, ""), "200");
            EXPECT_EQ(answer(), own);
        }
        // The removals go to one file thread in order: once the upload is
        // gone, the shared file would have gone before it.
        EXPECT_TRUE(wait_until([&] { return !exists(upload); }, 60000)) << output();
        EXPECT_TRUE(exists("audio_moh/jazz.wav"));
    }
    EXPECT_TRUE(served_pbx::output_has("Music on hold file audio_moh/jazz.wav is left in place", 60000)) << output();
}

TEST_F(admin_tools_program, trunks_ring_tones_and_billing_plans)
{
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_EQ(curl("", "GET", "rest/system/ringtones", ""), "200");
    EXPECT_EQ(answer().substr(0, 1), "[") << answer();
    EXPECT_EQ(curl("", "GET", "rest/system/ringtones/de", ""), "200");
    EXPECT_EQ(curl("", "GET", "rest/domain/example.com/ringtones", ""), "403");
    EXPECT_EQ(curl(alice, "GET", "rest/domain/example.com/ringtones", ""), "200");

    EXPECT_EQ(curl(root, "GET", "rest/system/trunks", ""), "200");
    EXPECT_NE(answer().find("{\"name\":\"carrier\",\"type\":\"static\",\"domain\":" + std::to_string(domain) +
                            ",\"disabled\":true,\"global\":false}"),
              std::string::npos)
        << answer();
    EXPECT_EQ(curl(alice, "GET", "rest/system/trunks", ""), "403");

    ASSERT_EQ(curl(root, "POST", "rest/system/billing", "{\"name\":\"Basic\",\"rates\":\"Germany,+49,0.10,60\"}"),
              "200");
    const std::string plan = answer();
    EXPECT_EQ(curl(root, "GET", "rest/system/billing?id=" + plan, ""), "200");
    EXPECT_EQ(answer(), "{\"name\":\"Basic\",\"data\":\"\",\"rates\":\"Germany,+49,0.10,60\"}");
    EXPECT_EQ(curl(root, "POST", "rest/system/billing?id=" + plan, "{\"data\":\"{}\"}"), "200");
    EXPECT_EQ(answer(), plan);
    EXPECT_EQ(curl(root, "GET", "rest/system/billing", ""), "200");
    EXPECT_EQ(answer(), "[{\"id\":" + plan + ",\"name\":\"Basic\"}]");
    EXPECT_EQ(curl(alice, "GET", "rest/system/billing", ""), "403");
    EXPECT_EQ(curl(root, "DELETE", "rest/system/billing?id=" + plan, ""), "200");
    EXPECT_EQ(answer(), "true");
    EXPECT_EQ(curl(root, "GET", "rest/system/billing", ""), "200");
    EXPECT_EQ(answer(), "[]");

    // Nobody serves the update list: the update ends without success.
    EXPECT_EQ(curl(root, "POST", "rest/system/swupdate", "{\"url\":\"http://127.0.0.1:1/list\"}"), "200");
    std::string update_state;
    EXPECT_TRUE(wait_until(
        [&] {
            curl(root, "GET", "rest/system/swupdate", "");
            update_state = answer();
            return update_state.find("\"finished\":true") != std::string::npos;
        },
        60000));
    EXPECT_EQ(update_state, "{\"total\":0,\"done\":0,\"initiated\":true,\"finished\":true,\"success\":false}");
    EXPECT_EQ(curl(root, "POST", "rest/system/csta", "<?xml version=\"1.0\"?><GetCSTAFeatures/>"), "404");
    EXPECT_EQ(curl(root, "GET", "rest/system/mongodb", ""), "200");
    EXPECT_EQ(answer(), "[]");
}

TEST_F(admin_tools_program, the_capture_of_a_call_opens_in_tshark)
{
    if (run_command("command -v tshark").empty())
        SKIP_FOR_MISSING_TOOL() << "tshark is not installed";
    ASSERT_NO_FATAL_FAILURE(start_program());
    if (IsSkipped() || HasFatalFailure())
        return;
    register_phone("40", free_udp_port());
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log");
    const std::string caller = run_command(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
        "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key to_host example.com "
        "-key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 -i 127.0.0.1 -p 0 "
        "-mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 30000 -timeout 90s -nostdin -trace_logs -log_file caller.log 2>&1; echo \"exit=$?\"");
    b->join();
    ASSERT_NE(caller.find("exit=0"), std::string::npos) << caller << read_whole("caller.log") << output();
    EXPECT_TRUE(wait_until([&] { return server->row_count("cobjs") == 0 && server->row_count("legs") == 0; }, 60000));

    std::string record;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& row : server->records("cdr"))
                if (!cell(row, "p").empty())
                    record = cell(row, "row");
            return !record.empty();
        },
        60000))
        << output();
    // The capture file grows while the call's media fills its buffer and is
    // finished once the call's ports have ended, which may come after the
    // call record: it is read until the hang-up is in it.
    std::string methods;
    EXPECT_TRUE(wait_until(
        [&] {
            if (curl(root, "GET", "rest/system/pcap?id=" + record, "") != "200")
                return false;
            methods = run_command(
                "mv body.txt call.pcap && tshark -r call.pcap -Y sip.Method -T fields -e sip.Method 2>&1");
            return methods.find("BYE") != std::string::npos;
        },
        60000))
        << methods << output();
    EXPECT_NE(methods.find("INVITE"), std::string::npos) << methods;

    EXPECT_EQ(curl(root, "GET", "rest/system/pcap", ""), "404");
    EXPECT_EQ(curl(alice, "GET", "rest/system/pcap?id=" + record, ""), "403");
}

} // namespace
