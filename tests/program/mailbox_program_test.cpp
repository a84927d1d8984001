// Voicemail through the whole program: a caller (sipp) whose callee rings
// without answering reaches the callee's mailbox, leaves a message of a
// tone and hangs up; the message is stored with its file, and the
// callee's phone subscribed to message waiting sees the state change. A
// phone subscribed to feature events gets its do-not-disturb and
// forwarding state.
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "key_capture_fixture.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

class mailbox_road : public sipp_capture_road_test {
protected:
    // Extensions 40 and 41 of example.com, mailbox prefix "8"; 41's calls
    // go to its mailbox after 2 s of ringing.
    int prepare()
    {
        const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}},
                                               {}, {{"mb_prefix", "8"}, {"camp_enabled", "false"}});
        if (domain <= 0)
            return 0;
        ctrl_run_mutex.lock("mailbox_road", 1);
        const int account = find_account(domain, str("41"));
        b_row = tbl_users.get(account, col::users::id).to_int();
        tbl_extensions.set(b_row, col::extensions::mb_timeout, str("2"), save::now);
        ctrl_run_mutex.unlock("mailbox_road", 2);
        return domain;
    }
    // A phone of 41 subscribed to the event package; ended by a nudge.
    std::unique_ptr<sipp_run> subscriber(const std::string& event, int port, const std::string& call_id,
                                         const std::string& log)
    {
        return std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "mwi_subscriber.xml -s 41 -au 41 "
            "-ap secret-41 -auth_uri 41@example.com -key event " + event + " -cid_str " + call_id + " -m 1 -t u1 -i 127.0.0.1 -p " +
            std::to_string(port) + " -recv_timeout 240000 -timeout 300s -nostdin -trace_logs -log_file " + log);
    }
    // Where the scenario logged its n-th NOTIFY: its counter is a sipp
    // variable, which sipp prints as a decimal ("notify 1.000000: ").
    static size_t find_notify(const std::string& all, int n, size_t from = 0)
    {
        const size_t plain = all.find("notify " + std::to_string(n) + ": ", from);
        const size_t decimal = all.find("notify " + std::to_string(n) + ".000000: ", from);
        return std::min(plain, decimal);
    }
    // The text a scenario logged for its n-th NOTIFY, waiting for it.
    static std::string notify_text(const std::string& log, int n)
    {
        if (!wait_until([&] { return find_notify(read_whole(log), n) != std::string::npos; }, 60000))
            return "(no notify " + std::to_string(n) + " in the log) " + read_whole(log) + output();
        const std::string all = read_whole(log);
        const size_t at = find_notify(all, n);
        const size_t end = find_notify(all, n + 1, at);
        return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    // The voicemail rows of the program.
    static std::vector<std::map<std::string, std::string>> voicemails(served_pbx& server)
    {
        std::vector<std::map<std::string, std::string>> out;
        for (const auto& row : server.records("messages"))
            if (cell(row, "type") == "vmail")
                out.push_back(row);
        return out;
    }
    // One call from 40 to 41 that leaves five seconds of tone once the
    // mailbox records, and hangs up.
    void leave_message(served_pbx& server, const std::string& call_id, int messages_before)
    {
        const int phone_b = free_udp_port();
        register_phone("41", phone_b);
        auto b = phone("phone_cancelled.xml", phone_b, free_udp_port(), "b-" + call_id + ".log");
        const int port = free_udp_port();
        const std::string log = "a-" + call_id + ".log";
        auto a = nudged_caller("mailbox_caller.xml", "40", "41", port, call_id, log);
        // The mailbox records once the greeting and the beep have played:
        // its message row exists from then on.
        ASSERT_TRUE(wait_until([&] { return server.row_count("messages") > messages_before; }, 90000))
            << read_whole(log) << output();
        nudge(port, call_id);
        a->join();
        EXPECT_TRUE(a->passed()) << a->output << read_whole(log);
        EXPECT_NE(read_whole(log).find("hung up"), std::string::npos) << read_whole(log);
        b->join();
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0 && server.row_count("legs") == 0; },
                               60000));
    }

    int b_row = 0;
};

// The deposit: one voicemail row with the caller's Call-ID and a duration
// of about 5 s, its file about 5 s long; the subscribed phone first hears
// that nothing waits, then that one new message waits. With a minimum
// length of 10 s the same call leaves nothing. The owner then logs in with
// the PIN and deletes the message. An application whose subscription has
// an HTTP contact gets each change as a POST.
TEST_F(mailbox_road, a_caller_leaves_a_message_and_the_subscribed_phone_sees_it)
{
    const int domain = prepare();
    ASSERT_GT(domain, 0);
    key_capture::tone(1000, 0, 250).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));

    const int sub_port = free_udp_port();
    auto sub = subscriber("message-summary", sub_port, "mwi-sub@test", "sub.log");
    const std::string first = notify_text("sub.log", 1);
    EXPECT_NE(first.find("application/simple-message-summary"), std::string::npos) << first;
    EXPECT_NE(first.find("Messages-Waiting: no"), std::string::npos) << first;
    EXPECT_NE(first.find("Message-Account: sip:841@example.com"), std::string::npos) << first;

    // An application's subscription: its contact is an HTTP URL (the
    // sipp subscriber only makes the row; its contact is then changed).
    sipp_run sink("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/mailbox_http_sink.py sink.port sink.txt");
    ASSERT_TRUE(wait_until([] { return !read_whole("sink.port").empty(); }, 60000));
    const int app_port = free_udp_port();
    auto app = subscriber("message-summary", app_port, "mwi-app@test", "app.log");
    EXPECT_NE(notify_text("app.log", 1).find("Messages-Waiting: no"), std::string::npos);
    int app_row = 0;
    for (const auto& row : server.records("registrations"))
        if (cell(row, "callid") == "mwi-app@test")
            app_row = std::stoi(cell(row, "row"));
    ASSERT_GT(app_row, 0);
    ASSERT_TRUE(server.set_cell("registrations", app_row, "contact",
                                "http://127.0.0.1:" + read_whole("sink.port") + "/mwi"));
    nudge(app_port, "mwi-app@test");
    app->join();

    leave_message(server, "message@test", 0);
    ASSERT_TRUE(wait_until([] { return read_whole("sink.txt").find("Messages-Waiting: yes") != std::string::npos; },
                           60000))
        << read_whole("sink.txt") << output();
    const std::string posted = read_whole("sink.txt");
    EXPECT_EQ(posted.rfind("POST /mwi HTTP/1.1\r\n", 0), 0u) << posted;
    EXPECT_NE(posted.find("Content-Type: application/simple-message-summary\r\n"), std::string::npos) << posted;
    EXPECT_NE(posted.find("Voice-Message: 1/0 (0/0)"), std::string::npos) << posted;
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_TRUE(wait_until([&] { return (rows = voicemails(server)).size() == 1; }, 30000)) << output();
    EXPECT_EQ(cell(rows[0], "callid"), "message@test");
    const int duration = std::stoi("0" + cell(rows[0], "duration"));
    EXPECT_GE(duration, 4);
    EXPECT_LE(duration, 6);
    const std::string file = "recordings/msg" + cell(rows[0], "row") + ".wav";
    EXPECT_EQ(cell(rows[0], "filename"), file);
    // The recording reaches the disk when the media side closes it.
    double seconds = 0;
    EXPECT_TRUE(wait_until(
        [&] {
            seconds = std::atof(run_command("sox --i -D " + file + " 2>/dev/null").c_str());
            return seconds > 3.5;
        },
        30000))
        << file;
    EXPECT_GE(seconds, 4.0);
    EXPECT_LE(seconds, 6.5);
    // Mostly the tone: the level of the file is far above silence.
    const std::string stat = run_command("sox " + file + " -n stat 2>&1");
    const size_t rms = stat.find("RMS     amplitude:");
    ASSERT_NE(rms, std::string::npos) << stat;
    EXPECT_GT(std::atof(stat.c_str() + rms + 18), 0.05) << stat;

    const std::string second = notify_text("sub.log", 2);
    EXPECT_NE(second.find("Messages-Waiting: yes"), std::string::npos) << second;
    EXPECT_NE(second.find("Voice-Message: 1/0 (0/0)"), std::string::npos) << second;

    // Too short: nothing stays, and the phone hears nothing new.
    ASSERT_TRUE(server.set_cell("domains", domain, "mb_min_dur", "10"));
    leave_message(server, "short@test", 1);
    EXPECT_TRUE(served_pbx::output_has("Voicemail from ", 30000)) << output();
    EXPECT_NE(output().find("too short, discarding it"), std::string::npos) << output();
    EXPECT_EQ(voicemails(server).size(), 1u);
    EXPECT_EQ(server.row_count("messages"), 1);

    // The owner dials the mailbox prefix, keys the PIN (RFC 4733) and,
    // while the message plays, "7"; then hangs up: the message and its
    // file are gone, and the phone hears that nothing waits any more. The
    // phone hangs up once the program has read the 7 and says the message
    // is deleted (the keys take 4.8 s, and a loaded machine reads them
    // late); the row goes with the hang-up.
    ASSERT_TRUE(server.set_cell("extensions", b_row, "mb_pin", "1234"));
    key_capture("1234 7", 25, 10).write("caller-audio.pcap");
    const int owner_port = free_udp_port();
    auto owner = nudged_caller("keys_caller.xml", "41", "8", owner_port, "owner@test", "owner.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("owner.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("owner.log") << output();
    nudge(owner_port, "owner@test");
    EXPECT_TRUE(served_pbx::output_has("mb_message_deleted.wav", 60000)) << output();
    nudge(owner_port, "owner@test");
    owner->join();
    EXPECT_TRUE(owner->passed()) << owner->output << read_whole("owner.log");
    EXPECT_NE(read_whole("owner.log").find("hung up"), std::string::npos) << read_whole("owner.log");
    EXPECT_TRUE(wait_until([&] { return server.row_count("messages") == 0; }, 30000)) << output();
    EXPECT_TRUE(wait_until([&] { return access(file.c_str(), F_OK) != 0; }, 30000)) << file;
    const std::string third = notify_text("sub.log", 3);
    EXPECT_NE(third.find("Messages-Waiting: no"), std::string::npos) << third;
    EXPECT_NE(third.find("Voice-Message: 0/0 (0/0)"), std::string::npos) << third;
    EXPECT_TRUE(wait_until([] { return read_whole("sink.txt").find("Messages-Waiting: no") != std::string::npos; },
                           60000))
        << read_whole("sink.txt");
    sink.join();

    nudge(sub_port, "mwi-sub@test");
    sub->join();
    EXPECT_TRUE(sub->passed()) << sub->output << read_whole("sub.log");
    EXPECT_EQ(find_notify(read_whole("sub.log"), 4), std::string::npos) << read_whole("sub.log");
}

// A subscription to the feature-event package gets one multipart/mixed
// NOTIFY: the do-not-disturb state and the three forwarding states.
TEST_F(mailbox_road, a_feature_event_subscription_gets_every_state_at_once)
{
    ASSERT_GT(prepare(), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port = free_udp_port();
    auto sub = subscriber("as-feature-event", port, "features@test", "features.log");
    const std::string first = notify_text("features.log", 1);
    EXPECT_NE(first.find("multipart/mixed;boundary=\"b-"), std::string::npos) << first;
    size_t forwarding = 0, dnd = 0;
    for (size_t at = first.find("<ForwardingEvent"); at != std::string::npos;
         at = first.find("<ForwardingEvent", at + 1))
        forwarding++;
    for (size_t at = first.find("<DoNotDisturbEvent"); at != std::string::npos;
         at = first.find("<DoNotDisturbEvent", at + 1))
        dnd++;
    EXPECT_EQ(dnd, 1u) << first;
    EXPECT_EQ(forwarding, 3u) << first;
    for (const char* type : {"forwardImmediate", "forwardBusy", "forwardNoAns"})
        EXPECT_NE(first.find(type), std::string::npos) << type;
    nudge(port, "features@test");
    sub->join();
    EXPECT_TRUE(sub->passed()) << sub->output << read_whole("features.log");
    EXPECT_EQ(find_notify(read_whole("features.log"), 2), std::string::npos) << read_whole("features.log");
}

}  // namespace

// The domain's longest message is some 35 days, more milliseconds than a
// timer's count holds: the caller's five seconds of tone are recorded
// whole, not stopped as soon as the mailbox starts to record.
TEST_F(mailbox_road, a_longest_message_of_many_days_keeps_the_whole_message)
{
    const int domain = prepare();
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("mailbox_road", 3);
    tbl_domains.set(domain, col::domains::max_mb_duration, str("3000000"), save::now);
    ctrl_run_mutex.unlock("mailbox_road", 4);
    key_capture::tone(1000, 0, 250).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    leave_message(server, "long@test", 0);
    std::vector<std::map<std::string, std::string>> rows;
    ASSERT_TRUE(wait_until([&] { return (rows = voicemails(server)).size() == 1; }, 30000)) << output();
    const int duration = std::stoi("0" + cell(rows[0], "duration"));
    EXPECT_GE(duration, 4) << output();
    EXPECT_LE(duration, 6);
}
