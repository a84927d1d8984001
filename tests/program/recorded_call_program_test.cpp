// Recordings of calls between two sipp phones through the started program:
// the caller keys the domain's record start and stop sequences during the
// call, and the recording reaches the caller's recording address by mail
// with the audio attached and a subject that names both parties; an
// automatically recorded call compressed to GSM lies on disk as a WAV file
// that sox reads, is listed, and plays back as linear audio without the
// reader taking the file's pad byte for a cut-off chunk. A recording that a
// party aborts from the web stops on every leg and leaves no file; the
// phone's record key records the call into a message.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema_columns.h"
#include "db/table.h"
#include "key_capture_fixture.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/program_runner.h"
#include "system/smtp_peer.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class recorded_call_program : public sipp_road_test {
protected:
    // The phones of a call of 40 to 41: 40's port and the call's Call-ID,
    // 41's answering phone and 40's calling one.
    struct call_of_40 {
        int phone_a = 0;
        std::string id;
        std::unique_ptr<sipp_run> b, a;
    };
    // 40 and 41 register from free ports, 41's phone answers and sends back
    // what it hears, and 40 calls 41 by the scenario with the Call-ID
    // given; ready once the caller's log shows the call answered.
    void call_41(const std::string& scenario, const std::string& call_id, call_of_40& call)
    {
        call.phone_a = free_udp_port();
        register_phone("40", call.phone_a);
        const int phone_b = free_udp_port();
        register_phone("41", phone_b);
        call.b = phone("phone_answer.xml", phone_b, free_udp_port(), "phone-b.log", " -rtp_echo");
        call.id = call_id;
        call.a = nudged_caller(scenario, "40", "41", call.phone_a, call_id, "caller.log");
        ASSERT_TRUE(wait_until([] { return read_whole("caller.log").find("answered") != std::string::npos; }, 60000))
            << read_whole("caller.log") << output();
    }
    // Waits until both phones' scenarios have ended; the caller's passed.
    static void call_ended(call_of_40& call)
    {
        call.a->join();
        call.b->join();
        EXPECT_TRUE(call.a->passed()) << call.a->output << read_whole("caller.log");
    }
    // The caller's audio: sipp's own capture of A-law speech.
    static void put_caller_audio()
    {
        ASSERT_EQ(run_command("cp /usr/share/sip-tester/g711a.pcap caller-audio.pcap && echo copied"), "copied\n");
    }
};

// Sets the cells of extension 40 of example.com, in the prepared tables.
void set_caller_cells(int domain, const std::map<std::string, std::string>& cells)
{
    ctrl_run_mutex.lock("recorded_call_program", 1);
    const int row = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
    for (const auto& [column, value] : cells)
        tbl_extensions.set(row, str(column.c_str()), str(value.c_str()), save::now);
    ctrl_run_mutex.unlock("recorded_call_program", 2);
}

// The build's program data file beside the program: with it in the folder
// the program has its shipped mail templates.
void put_program_data_file()
{
    const std::string binary = PBX_BINARY;
    const std::string data = binary.substr(0, binary.rfind('/') + 1) + "meltrix.dat";
    ASSERT_EQ(run_command("cp " + data + " meltrix.dat && echo copied"), "copied\n");
}

}  // namespace

// 40 calls 41 and keys *93 (start) and, 2.5 s later, *94 (stop): the
// recording becomes a message of 40 of type "rec", mailed to 40's
// recording address with the WAV attached.
TEST_F(recorded_call_program, keyed_recording_is_mailed_with_a_subject_naming_both_parties)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    set_caller_cells(domain, {{"email_address", "Ann <ann@example.com>"}, {"email_recadr", "rec@example.com"}});
    smtp_peer mail("recording-mail", "");
    ASSERT_FALSE(mail.port.empty());
    ASSERT_NO_FATAL_FAILURE(put_program_data_file());
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<email_smtp>" + mail.server() +
                                              "</email_smtp><email_from>PBX &lt;pbx@example.com&gt;</email_from>"));
    key_capture("*93 *94", 25, 10).write("caller-audio.pcap");
    call_of_40 call;
    ASSERT_NO_FATAL_FAILURE(call_41("keys_caller.xml", "keyed-recording@test", call));
    nudge(call.phone_a, call.id);

    // The stop key finishes the message: the file is complete.
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_TRUE(wait_until(
        [&] {
            rows = server.records("messages");
            return rows.size() == 1 && cell(rows[0], "avail") == "true";
        },
        90000))
        << output();
    EXPECT_EQ(cell(rows[0], "type"), "rec");
    const std::string file = cell(rows[0], "filename");
    nudge(call.phone_a, call.id);
    call_ended(call);

    ASSERT_TRUE(wait_until([&] { return !mail.message_to("rec@example.com").empty(); }, 90000))
        << mail.record() << output();
    EXPECT_TRUE(mail.message_to("ann@example.com").empty()) << mail.record();
    write_whole("recording.eml", mail.message_to("rec@example.com"));
    const std::string summary =
        run_command("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/mail_summary.py recording.eml");
    EXPECT_NE(summary.find("subject: Call recording: 40 and 41\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("part: audio/wav " + file.substr(file.rfind('/') + 1) + " "), std::string::npos)
        << summary;
    EXPECT_TRUE(calls_cleared(server));
}

// 40 calls 41 in a domain that records internal calls, with recordings
// compressed: the caller's recording lies on disk as a GSM WAV file that
// sox reads, its row names it with its codec, and the administrator plays
// it back as linear audio. The file ends in a pad byte whenever its data is
// of odd length; the reader skips it rather than logging a torn chunk.
TEST_F(recorded_call_program, a_compressed_recording_lies_on_disk_and_plays_back_as_linear_audio)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                  {{"rec_internal", "true"}}),
              0);
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, "<record_compress>true</record_compress><ip_http_port>127.0.0.1:" +
                                              std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_NO_FATAL_FAILURE(put_caller_audio());
    call_of_40 call;
    ASSERT_NO_FATAL_FAILURE(call_41("mailbox_caller.xml", "compressed-recording@test", call));
    nudge(call.phone_a, call.id);
    // The caller talks for five seconds by its own clock and hangs up.
    call_ended(call);

    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_TRUE(wait_until(
        [&] {
            rows = server.records("recs");
            return rows.size() == 1;
        },
        60000))
        << output();
    const std::string file = cell(rows[0], "f");
    EXPECT_EQ(cell(rows[0], "C"), "gsm");
    EXPECT_EQ(file.rfind("recordings/example.com/40/", 0), 0u) << file;
    // The row comes with the call's record, when the call ends; the media
    // side closes the file on its own time after that.
    ASSERT_TRUE(wait_until([&] { return output().find("Media: File " + file + " has been written") != std::string::npos; },
                           30000))
        << output();
    EXPECT_EQ(run_command("soxi -e '" + file + "' 2>&1"), "GSM\n");
    // Five seconds of talk, less the recorder's start and end.
    EXPECT_GE(std::atof(run_command("soxi -D '" + file + "' 2>&1").c_str()), 4.0);

    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/domain/example.com/recs?id=1",
                                    .head_file = "head.txt"}),
              "200")
        << read_whole("head.txt") << output();
    EXPECT_EQ(rest_header("Content-Type"), "audio/wav");
    ASSERT_EQ(run_command("mv body.txt played.wav && soxi -e played.wav 2>&1"), "Signed Integer PCM\n");
    EXPECT_NEAR(std::atof(run_command("soxi -D played.wav").c_str()),
                std::atof(run_command("soxi -D '" + file + "'").c_str()), 0.05);
    EXPECT_EQ(output().find(": chunk header at "), std::string::npos) << output();
    EXPECT_TRUE(calls_cleared(server));
}

// 40 calls 41 in a domain that records both sides of internal calls: each
// leg records into a file of its own. 41 aborts the recording from the web
// ("rec=abort" with its Basic credentials) while the call goes on: both
// recorders stop at once, both files are deleted, and after the call no
// recording is listed and none lies on disk.
TEST_F(recorded_call_program, a_recording_aborted_from_the_web_stops_on_every_leg_and_leaves_no_file)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"rec_internal", "true"}, {"rec_extension", "true"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("recorded_call_program", 3);
    set_account_setting(find_account(domain, str("41")), str("web_pass"), str("webpw-41"));
    ctrl_run_mutex.unlock("recorded_call_program", 4);
    ASSERT_NO_FATAL_FAILURE(put_program_data_file());
    const int http_port = free_tcp_port();
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(
        start(server, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>"));
    ASSERT_NO_FATAL_FAILURE(put_caller_audio());
    call_of_40 call;
    ASSERT_NO_FATAL_FAILURE(call_41("mailbox_caller.xml", "aborted-recording@test", call));
    // How many lines of the log match the pattern (grep's).
    const auto recording_lines = [](const std::string& pattern) {
        return std::atoi(run_command("grep -c '" + pattern + "' output.txt").c_str());
    };
    ASSERT_TRUE(wait_until([&] { return recording_lines("is being recorded at recordings/example.com/4[01]/") >= 2; }, 60000)) << output();

    EXPECT_EQ(rest_curl(http_port, {.credentials = "41@example.com:webpw-41",
                                    .path = "usr_index.htm?auth=basic&rec=abort"}),
              "200")
        << output();
    // Both recorders end while the call still runs, and their files go.
    ASSERT_TRUE(wait_until([&] { return recording_lines("File recordings/example.com/4[01]/.* has been written") == 2; }, 60000)) << output();
    EXPECT_TRUE(wait_until([] { return run_command("find recordings/example.com -type f").empty(); }, 60000))
        << run_command("find recordings -type f") << output();
    EXPECT_EQ(recording_lines("User 41 aborted recording of recordings/example.com/4[01]/"), 2) << output();

    // The caller talks for five seconds by its own clock and hangs up.
    nudge(call.phone_a, call.id);
    call_ended(call);
    ASSERT_TRUE(calls_cleared(server));
    EXPECT_EQ(recording_lines("File recordings/example.com/4[01]/.* has been written"), 2) << output();
    EXPECT_EQ(run_command("find recordings/example.com -type f"), "");
    EXPECT_TRUE(server.records("recs").empty());
}

// In a domain that records internal calls and has hotel room 42 (whose
// rooms are not recorded), 40 calls 41: both legs are recorded. The rows
// of 41's and 42's extensions lie the other way round from their accounts
// (as in any tenant where accounts were made and deleted in another order
// than extensions): 41 is still no hotel room, and its leg is recorded.
TEST_F(recorded_call_program, an_extension_whose_row_number_is_a_rooms_is_still_recorded)
{
    const int domain = prepare_call_tables(
        "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}, {"42", "secret-42", "hotel"}}, {},
        {{"rec_internal", "true"}, {"rec_extension", "true"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("recorded_call_program", 5);
    const int b_account = find_account(domain, str("41")), room = find_account(domain, str("42"));
    const int b_row = tbl_users.get(b_account, col::users::id).to_int();
    const int room_row = tbl_users.get(room, col::users::id).to_int();
    // Made in order, each account's row has its number; 41 takes the room's
    // row and the room 41's, so that the row numbered as 41's account is
    // the room's.
    EXPECT_EQ(b_row, b_account);
    tbl_extensions.set(room_row, col::extensions::password, str("secret-41"), save::now);
    tbl_extensions.set(room_row, col::extensions::euse, str(), save::now);
    tbl_extensions.set(b_row, col::extensions::password, str("secret-42"), save::now);
    tbl_extensions.set(b_row, col::extensions::euse, str("hotel"), save::now);
    tbl_users.set(b_account, col::users::id, str(room_row, 0), save::now);
    tbl_users.set(room, col::users::id, str(b_row, 0), save::now);
    ctrl_run_mutex.unlock("recorded_call_program", 6);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_NO_FATAL_FAILURE(put_caller_audio());
    call_of_40 call;
    ASSERT_NO_FATAL_FAILURE(call_41("mailbox_caller.xml", "room-row-recording@test", call));
    EXPECT_TRUE(served_pbx::output_has("is being recorded at recordings/example.com/40/", 60000)) << output();
    EXPECT_TRUE(served_pbx::output_has("is being recorded at recordings/example.com/41/", 60000)) << output();
    nudge(call.phone_a, call.id);
    call_ended(call);
    EXPECT_TRUE(calls_cleared(server));
}

// 40's phone records the call with its record key: an INFO with "Record:
// on", later one with "Record: off". Each is answered 200 with the header
// echoed, and the recording becomes a finished message of 40 of type
// "rec" whose file is a WAV that sox reads.
TEST_F(recorded_call_program, the_phones_record_key_records_the_call_into_a_message)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("recorded_call_program", 5);
    const int caller = find_account(domain, str("40"));
    ctrl_run_mutex.unlock("recorded_call_program", 6);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    call_of_40 call;
    ASSERT_NO_FATAL_FAILURE(call_41("record_key_caller.xml", "record-key@test", call));
    nudge(call.phone_a, call.id);
    ASSERT_TRUE(wait_until([] { return read_whole("caller.log").find("record on") != std::string::npos; }, 60000))
        << read_whole("caller.log") << output();
    ASSERT_TRUE(served_pbx::output_has("is being recorded at", 60000)) << output();
    nudge(call.phone_a, call.id);
    ASSERT_TRUE(wait_until([] { return read_whole("caller.log").find("record off") != std::string::npos; }, 60000))
        << read_whole("caller.log") << output();
    const std::string log = read_whole("caller.log");
    EXPECT_NE(log.find("record on on\n"), std::string::npos) << log;
    EXPECT_NE(log.find("record off off\n"), std::string::npos) << log;

    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_TRUE(wait_until(
        [&] {
            rows = server.records("messages");
            return rows.size() == 1 && cell(rows[0], "avail") == "true";
        },
        60000))
        << output();
    EXPECT_EQ(cell(rows[0], "type"), "rec");
    EXPECT_EQ(cell(rows[0], "user"), std::to_string(caller));
    EXPECT_EQ(run_command("soxi -t '" + cell(rows[0], "filename") + "' 2>&1"), "wav\n");
    nudge(call.phone_a, call.id);
    call_ended(call);
    EXPECT_TRUE(calls_cleared(server));
}
