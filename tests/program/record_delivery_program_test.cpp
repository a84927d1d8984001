// Call records through the started program to a web service: a python
// receiver on loopback gets the record's JSON body with the domain's Basic
// credentials on one line, asks for recordings, and receives only the
// recording of that very call; "pbx.xml", another call's recording and a
// path out of the folder are refused with a log line. And to a MongoDB
// server that sends stray replies: the record stays queued until its own.
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/mutex.h"
#include "db/large_table.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/mongo_peer.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class record_delivery_program : public sipp_road_test {
public:
    // Registers 40 and 41 and has 40 call 41 (sipp), who answers; the
    // caller's sipp output ("exit=0" when the call went through).
    std::string place_call(const std::string& call_id)
    {
        register_phone("40", free_udp_port());
        const int phone_b = free_udp_port();
        register_phone("41", phone_b);
        auto b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log");
        std::string said;
        for (int attempt = 0; attempt < 5; attempt++) {
            said = run_command("sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
                               "phone_call.xml -s 41 -key to_user 41 -key from 40 -key from_host example.com -key "
                               "to_host example.com -key extra 'Subject: call' -au 40 -ap secret-40 -auth_uri "
                               "41@example.com -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p 0 -mi 127.0.0.1 "
                               "-mp " + std::to_string(free_udp_port()) +
                               " -recv_timeout 30000 -timeout 90s -nostdin -trace_logs -log_file caller.log 2>&1; "
                               "echo \"exit=$?\"");
            if (said.find("Unable to bind") == std::string::npos)
                break;
        }
        b->join();
        return said;
    }
};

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
    // The program's process is made before any peer's thread runs.
    served_pbx server([] {});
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
    tbl_extensions.set(tbl_users.get(caller_account, col::users::id).to_int(), str("email_all"), str("true"),
                       save::now);
    tbl_extensions.set(tbl_users.get(caller_account, col::users::id).to_int(), str("email_address"),
                       str("forty@example.com"), save::now);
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
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_from>pbx@example.com</email_from>"));
    const std::string said = place_call(call_id);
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

// The call record to a MongoDB server (python wire-protocol peer) that
// sends, before each answer, a reply to a request it was never sent: the
// stray reply is ignored with a log line, the record stays queued until
// its own reply, and the administrator's list then shows it answered.
TEST_F(record_delivery_program, a_stray_mongodb_reply_keeps_the_record_queued_until_its_own)
{
    // The program's process is made before any peer's thread runs.
    served_pbx server([] {});
    mongo_peer peer("mongo_records", "unknown-first");
    ASSERT_NE(peer.port, 0);
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
        {{"cdr_adr", "mongodb:127.0.0.1:" + std::to_string(peer.port) + "/records/calls"}});
    ASSERT_GT(domain, 0);
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    const std::string said = place_call("mongo-record-call@127.0.0.1");
    ASSERT_NE(said.find("exit=0"), std::string::npos) << said << read_whole("caller.log") << output();

    ASSERT_TRUE(wait_until([&] { return peer.record().find("query id=1 ") != std::string::npos; }, 60000))
        << peer.record() << output();
    EXPECT_NE(peer.record().find("\"callid\": \"mongo-record-call@127.0.0.1\""), std::string::npos) << peer.record();
    EXPECT_TRUE(served_pbx::output_has("MongoDB: Reply to unknown request ID 1001 ignored", 60000)) << output();
    EXPECT_TRUE(served_pbx::output_has("MongoDB: Inserted ID 1", 60000)) << output();
    const std::string key = "127.0.0.1:" + std::to_string(peer.port);
    std::string list;
    EXPECT_TRUE(wait_until(
        [&] {
            rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/mongodb"});
            list = rest_answer();
            return list.find("\"sent\":1}") != std::string::npos;
        },
        60000))
        << list << output();
    EXPECT_EQ(list, "[{\"id\":\"" + key + "\",\"request\":2,\"connected\":true,\"pending\":0,\"input\":0,\"sent\":1}]");
}


// The MongoDB server is down when the first call ends and up again at the
// same address when the second one does: the first record waits in the
// queue and goes first on the new connection, the second follows, and both
// are answered.
TEST_F(record_delivery_program, a_record_made_while_mongodb_is_down_goes_once_it_is_back)
{
    served_pbx server([] {});
    const int mongo_port = free_tcp_port();
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
        {{"cdr_adr", "mongodb:127.0.0.1:" + std::to_string(mongo_port) + "/records/calls"}});
    ASSERT_GT(domain, 0);
    const int http_port = free_tcp_port();
    ASSERT_NO_FATAL_FAILURE(start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    std::string said = place_call("mongo-down-call@127.0.0.1");
    ASSERT_NE(said.find("exit=0"), std::string::npos) << said << read_whole("caller.log") << output();
    EXPECT_TRUE(served_pbx::output_has("MongoDB: Lost database connection", 60000)) << output();

    mongo_peer peer("mongo_back", "port=" + std::to_string(mongo_port));
    ASSERT_EQ(peer.port, mongo_port);
    said = place_call("mongo-back-call@127.0.0.1");
    ASSERT_NE(said.find("exit=0"), std::string::npos) << said << read_whole("caller.log") << output();
    ASSERT_TRUE(wait_until([&] { return peer.record().find("query id=2 ") != std::string::npos; }, 60000))
        << peer.record() << output();
    // One query line per record written, in the order they went.
    std::vector<std::string> queries;
    const std::string record = peer.record();
    for (size_t at = record.find("query id="); at != std::string::npos; at = record.find("\nquery id=", at + 1))
        queries.push_back(record.substr(at + (record[at] == '\n'), record.find('\n', at + 1) - at));
    ASSERT_EQ(queries.size(), 2u) << record;
    EXPECT_NE(queries[0].find("\"callid\": \"mongo-down-call@127.0.0.1\", \"from\""), std::string::npos) << record;
    EXPECT_NE(queries[1].find("\"callid\": \"mongo-back-call@127.0.0.1\", \"from\""), std::string::npos) << record;
    const std::string key = "127.0.0.1:" + std::to_string(mongo_port);
    std::string list;
    EXPECT_TRUE(wait_until(
        [&] {
            rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/mongodb"});
            list = rest_answer();
            return list.find("\"sent\":2}") != std::string::npos;
        },
        60000))
        << list << output();
    EXPECT_EQ(list, "[{\"id\":\"" + key + "\",\"request\":3,\"connected\":true,\"pending\":0,\"input\":0,\"sent\":2}]");
}
