// Call records through the started program to a web service: a python
// receiver on loopback gets the record's JSON body with the domain's Basic
// credentials on one line, asks for recordings, and receives only the
// recording of that very call; "pbx.xml", another call's recording and a
// path out of the folder are refused with a log line.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>

#include "core/codec.h"
#include "core/mutex.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/accounts.h"
#include "program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

using record_delivery_program = sipp_road_test;

void declare_table(large_table& t, const char* name)
{
    int count = 0;
    const schema_table* entries = schema_catalogue(count);
    for (int i = 0; i < count; i++) {
        if (!entries[i].name->equals(name))
            continue;
        for (int c = 0; c < entries[i].column_count; c++)
            t.add_column(*entries[i].columns[c].name, entries[i].columns[c].flags & schema_col_idx);
    }
}

}  // namespace

TEST_F(record_delivery_program, a_web_target_gets_the_record_and_only_its_own_recording)
{
    const std::string call_id = "record-delivery-call@127.0.0.1";
    const std::string password(60, 'p');
    const std::string wanted = "recordings/mine.wav pbx.xml recordings/theirs.wav ../outside.wav";
    auto receiver = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) +
                                               "/records/web_record_receiver.py web-port records.txt '" + wanted +
                                               "'");
    struct receiver_stop {
        ~receiver_stop() { write_whole("web-port-stop", ""); }
    } stop_receiver;
    ASSERT_TRUE(wait_until([&] { return !read_whole("web-port").empty(); }, 60000)) << receiver->output;
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
        {{"cdr_adr", "webcdr://127.0.0.1:" + read_whole("web-port") + "/records"},
         {"cdr_user", "records-user"},
         {"cdr_pass", password}});
    ASSERT_GT(domain, 0);
    // Extension 40 wants a mail of each of its calls.
    ctrl_run_mutex.lock("record_delivery_program", 1);
    const int caller_account = find_account(domain, str("40"));
    tbl_extensions.set(tbl_users.get(caller_account, col::users::id).to_int(), str("email_all"), str("true"), true,
                       false);
    tbl_extensions.set(tbl_users.get(caller_account, col::users::id).to_int(), str("email_address"),
                       str("forty@example.com"), true, false);
    ctrl_run_mutex.unlock("record_delivery_program", 2);
    ASSERT_GT(caller_account, 0);
    // The call's recording and another call's, as the recorder leaves them.
    ASSERT_EQ(mkdir("recordings", 0700) == 0 || errno == EEXIST, true);
    const std::string wav = std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(20, '\x01') + "data" +
                            std::string("\0\0\0\0", 4);
    write_whole("recordings/mine.wav", wav);
    write_whole("recordings/theirs.wav", "not yours");
    {
        large_table recs;
        declare_table(recs, "recs");
        recs.open("recs");
        const struct {
            const char* c;
            const char* f;
        } rows[] = {{call_id.c_str(), "recordings/mine.wav"}, {"another-call@127.0.0.1", "recordings/theirs.wav"}};
        for (const auto& r : rows) {
            const int row = recs.new_row(false);
            recs.set(row, str("c"), str(r.c), false);
            recs.set(row, str("d"), str(domain, 0), false);
            // Recorded now: the clean-up at the call's end keeps young rows.
            recs.set(row, str("t"), str(int64_t(time(nullptr)), 0) + ".000", false);
            recs.set(row, str("f"), str(r.f), true);
        }
    }
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_from>pbx@example.com</email_from>"));
    register_phone("40", free_udp_port());
    const int phone_b = free_udp_port();
    register_phone("41", phone_b);
    auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log");
    std::string said;
    for (int attempt = 0; attempt < 5; attempt++) {
        said = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                           "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key "
                           "to_host example.com -key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri "
                           "41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 -mp " +
                           std::to_string(free_udp_port()) +
                           " -recv_timeout 30000 -timeout 90s -nostdin -trace_logs -log_file caller.log 2>&1; echo "
                           "\"exit=$?\"");
        if (said.find("Unable to bind") == std::string::npos)
            break;
    }
    b->join();
    ASSERT_NE(said.find("exit=0"), std::string::npos) << said << read_whole("caller.log") << output();

    // The record, with the credentials on one line.
    ASSERT_TRUE(wait_until([] { return read_whole("records.txt").find("\n{") != std::string::npos; }, 60000))
        << output();
    const std::string received = read_whole("records.txt");
    const std::string expected_auth =
        "auth Basic " + to_std(base64_encode(str(("records-user:" + password).c_str()), 1000)) + "\n";
    EXPECT_EQ(received.rfind(expected_auth, 0), 0u) << received;
    size_t at = 0;
    for (const char* key : {"version", "system", "domain", "callid", "from", "to", "wuc", "rating", "start",
                            "connect", "end", "recordings", "trunklegs", "extensionlegs", "states"}) {
        const size_t found = received.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in " << received;
        at = found;
    }
    EXPECT_NE(received.find("\"callid\":\"" + call_id + "\""), std::string::npos) << received;

    // Only the call's own recording arrives, with the same credentials.
    ASSERT_TRUE(wait_until([] { return !read_whole("uploads.txt").empty(); }, 60000)) << output();
    EXPECT_TRUE(served_pbx::output_has("Upload of ../outside.wav refused", 60000)) << output();
    const std::string uploads = read_whole("uploads.txt");
    EXPECT_EQ(uploads, "/up/0 audio/wav 1 " + expected_auth.substr(5)) << uploads;
    EXPECT_EQ(read_whole("upload-1.bin"), wav);
    for (const char* refused : {"Upload of pbx.xml refused: not a recording of this call record",
                                "Upload of recordings/theirs.wav refused: not a recording of this call record",
                                "Upload of ../outside.wav refused: not a recording of this call record"})
        EXPECT_NE(output().find(refused), std::string::npos) << refused << "\n" << output();
    EXPECT_TRUE(served_pbx::output_has("Uploading recording recordings/mine.wav returned 200", 60000)) << output();
    // The caller's leg record went to the mail service, the callee's not.
    int record_mails = 0;
    for (const auto& mail : server.mails())
        record_mails += mail.at("subject") == "CDR for call with \"41\" <sip:41@example.com>";
    EXPECT_EQ(record_mails, 1) << output();
    EXPECT_EQ(output().find("Email to user " + std::to_string(caller_account + 1) + ":"), std::string::npos);
}
