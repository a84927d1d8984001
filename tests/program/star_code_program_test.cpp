// Star codes through the whole program: a registered sipp phone dials
// forwarding and do-not-disturb codes; each changes the extension's cell,
// leaves its change-log line, reaches a phone subscribed to feature events
// as a NOTIFY, and the program hangs up once the confirmation has played.
#include <cctype>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <ctime>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/account_settings.h"
#include "pbx/account/accounts.h"
#include "call_taking_fixture.h"
#include "key_capture_fixture.h"
#include "rest_program.h"
#include "rtp_key_sender.h"
#include "support/missing_tool.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "support/zone_at_hour.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// In the program: extension 40 of example.com gets the cell phone
// +4930555 and the mailbox PIN 2580, through the account settings (the
// cell-phone index is built by them).
void give_40_a_cell_phone(int)
{
    const int account = find_account(find_domain(str("example.com")), str("40"));
    set_account_setting(account, str("cell_dis"), str("+4930555"));
    set_account_setting(account, str("mb_pin"), str("2580"));
}

class star_code_road : public sipp_capture_road_test {
protected:
    // 40, an admitted caller, calls the manual service flag "60", which
    // toggles and hangs up after its confirmation; the flag's state then.
    std::string toggle_flag_60(served_pbx& server)
    {
        auto phone = nudged_caller("mailbox_caller.xml", "40", "60", free_udp_port(), "flag@test", "flag.log");
        EXPECT_TRUE(wait_until(
            [&] { return read_whole("flag.log").find("ended by the program") != std::string::npos; }, 90000))
            << read_whole("flag.log") << output();
        phone->join();
        EXPECT_TRUE(phone->passed()) << phone->output << read_whole("flag.log");
        std::string state;
        for (const auto& row : server.records("srvflags"))
            state = cell(row, "state");
        return state;
    }
    // Extensions 40 and 41 of example.com with the codes of the test (the
    // domain's own defaults for the others: *606 toggles DND).
    int prepare()
    {
        const int domain = prepare_call_tables(
            "example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
            {{"code_dnde", "*78"}, {"code_dndd", "*79"}, {"code_cfae", "*71"},
             {"code_cfad", "*73"}, {"code_cfat", "*72"}, {"camp_enabled", "false"}});
        if (domain <= 0)
            return 0;
        // The change log is a table of its own folder.
        mkdir("extlog", 0700);
        ctrl_run_mutex.lock("star_code_road", 1);
        a_row = tbl_users.get(find_account(domain, str("40")), col::users::id).to_int();
        ctrl_run_mutex.unlock("star_code_road", 2);
        return domain;
    }
    // A phone of 40 subscribed to the event package; ended by a nudge.
    std::unique_ptr<sipp_run> subscriber(const std::string& event, int port, const std::string& call_id,
                                         const std::string& log)
    {
        return std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "mwi_subscriber.xml -s 40 -au 40 "
            "-ap secret-40 -auth_uri 40@example.com -key event " + event + " -cid_str " + call_id +
            " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
            " -recv_timeout 240000 -timeout 300s -nostdin -trace_logs -log_file " + log);
    }
    // Where the subscriber's n-th NOTIFY starts in its log ("notify <count>:
    // ", the count as this sipp prints it), npos before it came.
    static size_t notify_at(const std::string& all, int n)
    {
        size_t at = std::string::npos;
        for (size_t from = 0; n > 0; n--) {
            at = all.find("notify ", from);
            while (at != std::string::npos && (at + 7 >= all.size() || !isdigit((unsigned char)all[at + 7])))
                at = all.find("notify ", at + 1);
            if (at == std::string::npos)
                return at;
            from = at + 1;
        }
        return at;
    }
    // The text of the subscriber's n-th NOTIFY (up to the next), waiting
    // for it; empty when it never came.
    static std::string notify_text(const std::string& log, int n)
    {
        if (!wait_until([&] { return notify_at(read_whole(log), n) != std::string::npos; }, 60000))
            return std::string();
        const std::string all = read_whole(log);
        const size_t at = notify_at(all, n);
        const size_t end = notify_at(all, n + 1);
        return all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    std::string extension_cell(served_pbx& server, const char* column)
    {
        for (const auto& row : server.records("extensions"))
            if (cell(row, "row") == std::to_string(a_row))
                return cell(row, column);
        return "(no row)";
    }
    static int change_log_count(served_pbx& server, const std::string& text)
    {
        int n = 0;
        for (const auto& row : server.records("extlog"))
            n += cell(row, "m") == text;
        return n;
    }

    // Hotel room 42 (and any further rooms named) of example.com in GMT,
    // with the domain's settings given; the room's account. The program is
    // not started yet.
    int hotel_rooms(std::map<std::string, std::string> settings = {}, const std::vector<std::string>& more_rooms = {})
    {
        std::vector<call_account> rooms = {{"42", "secret-42", "hotel"}};
        for (const std::string& name : more_rooms)
            rooms.push_back({name, "secret-" + name, "hotel"});
        settings["tz"] = "GMT";
        const int domain = prepare_call_tables("example.com", rooms, {}, settings);
        if (domain <= 0)
            return 0;
        mkdir("extlog", 0700);
        ctrl_run_mutex.lock("star_code_road", 11);
        room = find_account(domain, str("42"));
        room_row = tbl_users.get(room, col::users::id).to_int();
        ctrl_run_mutex.unlock("star_code_road", 12);
        http_port = free_tcp_port();
        return room;
    }
    // The program's settings for the HTTP port that the room commands use.
    std::string http_setting() const
    {
        return "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>";
    }
    // The hotel system's command to a room ("setwakeup", "checkout" ...);
    // its answer.
    std::string room_command(const std::string& what, const std::string& body = "",
                             const std::string& name = "42")
    {
        EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:", .method = "POST",
                                        .path = "rest/domain/example.com/room/" + name + "/" + what, .body = body}),
                  "200")
            << what;
        return rest_answer();
    }
    static std::string wakeup_body(const std::string& time)
    {
        return "{\"wakeuptime\":\"" + time + "\"}";
    }
    // The time of day some seconds from now in GMT, in the printf form
    // given ("%02d:%02d", or "%02d%02d" as hotel systems write it).
    static std::string time_of_day(std::time_t seconds_ahead, const char* form = "%02d:%02d")
    {
        const std::time_t at = std::time(nullptr) + seconds_ahead;
        std::tm utc{};
        gmtime_r(&at, &utc);
        char text[8];
        std::snprintf(text, sizeof text, form, utc.tm_hour, utc.tm_min);
        return text;
    }
    std::string room_wakeup_cell(served_pbx& server) const
    {
        for (const auto& row : server.records("extensions"))
            if (cell(row, "row") == std::to_string(room_row))
                return cell(row, "wakeup");
        return "(no row)";
    }
    // Minutes until each of room 42's wake-up calls in the wake-up list.
    std::vector<int> room_wakeup_calls(served_pbx& server) const
    {
        std::vector<int> minutes;
        for (const auto& e : server.wakeups())
            if (cell(e, "account") == std::to_string(room) && cell(e, "kind") == "wakeup")
                minutes.push_back(int(std::stoll(cell(e, "in")) / 60000));
        return minutes;
    }
    // Sets room 42's wake-up two hours ahead in the hotel system's four
    // digits and checks that it is kept and due; the text sent and the
    // minutes until the call.
    std::pair<std::string, int> wake_up_in_two_hours(served_pbx& server)
    {
        const std::string typed = time_of_day(2 * 3600, "%02d%02d");
        EXPECT_EQ(room_command("setwakeup", wakeup_body(typed)), "{\"status\":\"ok\"}");
        EXPECT_EQ(room_wakeup_cell(server), typed);
        const std::vector<int> calls = room_wakeup_calls(server);
        EXPECT_EQ(calls.size(), 1u) << typed;
        const int minutes = calls.empty() ? -1 : calls[0];
        EXPECT_GE(minutes, 115) << typed;
        EXPECT_LE(minutes, 120) << typed;
        return {typed, minutes};
    }
    // Sets room 42's wake-up for the current minute, in the printf form
    // given, until reached() (which waits) says the call came. The minute
    // is taken with time to spare before it turns; should it turn all the
    // same before the program reads the request, the time is due tomorrow
    // and the next minute is tried, three at the most. Whether it came.
    bool wake_up_this_minute(const std::function<bool()>& reached, const char* form = "%02d:%02d")
    {
        for (int attempt = 1; attempt <= 3; attempt++) {
            if (!wait_until([] { return std::time(nullptr) % 60 < 40; }, 70000)) {
                ADD_FAILURE() << "the clock stayed past second 40 of the minute";
                return false;
            }
            const std::string typed = time_of_day(0, form);
            EXPECT_EQ(room_command("setwakeup", wakeup_body(typed)), "{\"status\":\"ok\"}");
            if (reached())
                return true;
            if (time_of_day(0, form) == typed) {
                ADD_FAILURE() << "the room was not called for " << typed << "\n" << output();
                return false;
            }
        }
        return false;
    }
    // Room 42's phone at the port, answering the wake-up call with the
    // scenario (log room.log); started once it listens. An ordinary callee
    // gives up after a minute without a request, and that is too short
    // twice over: the tries of a wake-up this minute may take up to three
    // minutes (each the wait for the clock and the wait for the call), and
    // an answered wake-up call lasts the program's minute before its BYE,
    // so that the phone's minute from the ACK and the program's from the
    // answer ran out together.
    std::unique_ptr<sipp_run> room_phone(const std::string& scenario, int port)
    {
        auto run = std::make_unique<sipp_run>("sipp -sf " + sipp_data + scenario + " -m 1 -t u1 -i 127.0.0.1 -p " +
                                              std::to_string(port) + " -mi 127.0.0.1 -mp " +
                                              std::to_string(free_udp_port()) +
                                              " -recv_timeout 240000 -timeout 300s -nostdin -trace_logs -log_file "
                                              "room.log");
        EXPECT_TRUE(wait_until([&] { return udp_port_taken(port); }, 60000)) << "sipp did not listen on " << port;
        return run;
    }
    // Waits until room 42's phone has been rung ("rung by" in its log).
    static bool room_phone_rung()
    {
        return wait_until([] { return read_whole("room.log").find("rung by") != std::string::npos; }, 30000);
    }
    // Waits until the program has called room 42 for its wake-up.
    static bool room_called()
    {
        return served_pbx::output_has("Wakeup call for 42@example.com", 30000);
    }
    // Room 42 in a domain that mails failed wake-ups to the desk, and the
    // program started with a sender for its mails.
    void start_with_failure_mail(served_pbx& server)
    {
        ASSERT_GT(hotel_rooms({{"camp_enabled", "false"}, {"wakeup_fail_email", "desk@example.com"}}), 0);
        start(server, http_setting() + "<email_from>pbx@example.com</email_from>");
    }
    // The failed wake-up notice the program mailed for room 42, as its
    // recipient and body ("to | body"); empty before it came.
    static std::string failure_notice(served_pbx& server)
    {
        for (const auto& m : server.mails())
            if (cell(m, "subject") == "Wakeup service: 42@example.com did not answer the wakeup call.")
                return cell(m, "to") + " | " + cell(m, "body");
        return std::string();
    }
    // Room 40 with the column set, a phone subscribed to the event package,
    // the check-out: the NOTIFY the phone got before it and the one after.
    std::pair<std::string, std::string> notices_around_a_check_out(const char* column, const char* value,
                                                                   const std::string& event)
    {
        const int domain =
            prepare_call_tables("example.com", {{"40", "secret-40", "hotel"}}, {}, {{"camp_enabled", "false"}});
        EXPECT_GT(domain, 0);
        mkdir("extlog", 0700);
        ctrl_run_mutex.lock("star_code_road", 19);
        const int account = find_account(domain, str("40"));
        tbl_extensions.set(tbl_users.get(account, col::users::id).to_int(), str(column), str(value), save::now);
        ctrl_run_mutex.unlock("star_code_road", 20);
        http_port = free_tcp_port();
        served_pbx server([] {});
        start(server, http_setting());
        if (HasFatalFailure())
            return {};
        const int sub_port = free_udp_port();
        const std::string call_id = "room-" + event + "@test", log = "room-" + event + ".log";
        auto sub = subscriber(event, sub_port, call_id, log);
        const std::string before = notify_text(log, 1);
        EXPECT_EQ(room_command("checkout", "", "40"), "{\"status\":\"ok\"}");
        const std::string after = notify_text(log, 2);
        EXPECT_FALSE(after.empty()) << read_whole(log) << output();
        nudge(sub_port, call_id);
        sub->join();
        return {before, after};
    }

    // The key of user watching the dialog state of target (an account or a
    // feature code followed by an account) from port; its log, message
    // trace and Call-ID are name.log, name.msg and name@test.
    std::unique_ptr<sipp_run> key_watching(const std::string& user, const std::string& target, int port,
                                           const std::string& name)
    {
        return std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "dialog_watcher.xml -s " + user +
            " -key target '" + target + "' -au " + user + " -ap secret-" + user + " -auth_uri '" + target +
            "@example.com' -cid_str " + name + "@test -m 1 -t u1 -i 127.0.0.1 -p " +
            std::to_string(port) + " -mp 0 -aa -recv_timeout 240000 -timeout 300s -nostdin -trace_logs -log_file " +
            name + ".log -trace_msg -message_file " + name + ".msg");
    }
    // The call-row columns that a typed key can reach; the others hold
    // generated ids, tags and times, where any four digits turn up by
    // chance (a start time of second ...2580). A star-code call keeps the
    // time its state was entered in "i4", a mailbox call its message row.
    static bool typed_column(const std::string& column)
    {
        static const std::set<std::string> typed = {"to", "oto", "state", "dtmf", "i1", "i2", "i3",
                                                    "i5", "i6", "i7",    "i8",   "if", "dialplan"};
        return typed.count(column) > 0;
    }

    int a_row = 0;
    int room = 0, room_row = 0, http_port = 0;
};

// Each code from the phone: the cell, the change-log line, the NOTIFY, and
// the program's hang-up after the confirmation.
TEST_F(star_code_road, forwarding_and_do_not_disturb_codes_from_a_phone)
{
    ASSERT_GT(prepare(), 0);
    // The callers' scenario wants a capture to play when nudged; these
    // codes need no keys.
    key_capture::tone(1000, 0, 25).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int sub_port = free_udp_port();
    auto sub = subscriber("as-feature-event", sub_port, "features@test", "features.log");
    ASSERT_NE(notify_text("features.log", 1).find("DoNotDisturbEvent"), std::string::npos)
        << read_whole("features.log");

    struct {
        const char* code;
        const char* column;
        const char* value;
        const char* change_log;
        const char* notify;
    } const cases[] = {
        {"*78", "dnd", "true", "DND on (*78)", "<doNotDisturbOn>true</doNotDisturbOn>"},
        {"*79", "dnd", "false", "DND off (*79)", "<doNotDisturbOn>false</doNotDisturbOn>"},
        {"*606", "dnd", "true", "DND on (*606)", "<doNotDisturbOn>true</doNotDisturbOn>"},
        {"*606", "dnd", "false", "DND off (*606)", "<doNotDisturbOn>false</doNotDisturbOn>"},
        {"*71555", "cfa", "555", "Set call redirection (*71555)", "<forwardTo>555</forwardTo>"},
        {"*73", "cfa", "", "Call forward off (*73)", "<forwardStatus>false</forwardStatus>"},
        {"*72556", "cfa", "556", "Set call redirection (*71556)", "<forwardTo>556</forwardTo>"},
        {"*72", "cfa", "", "Call forward off (*73)", "<forwardStatus>false</forwardStatus>"},
    };
    int notifies = 1;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const int port = free_udp_port();
        const std::string call_id = "code-" + std::to_string(++n) + "@test";
        const std::string log = "code-" + std::to_string(n) + ".log";
        const int logged = change_log_count(server, c.change_log);
        auto phone = nudged_caller("mailbox_caller.xml", "40", c.code, port, call_id, log);
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find("ended by the program") != std::string::npos; },
                               90000))
            << read_whole(log) << output();
        phone->join();
        EXPECT_TRUE(phone->passed()) << phone->output << read_whole(log);
        EXPECT_EQ(extension_cell(server, c.column), c.value);
        EXPECT_EQ(change_log_count(server, c.change_log), logged + 1) << c.change_log;
        // The NOTIFY that tells the new state (a toggle may send more).
        bool told = false;
        for (int tries = 0; tries < 4 && !told; tries++) {
            const std::string text = notify_text("features.log", ++notifies);
            told = text.find(c.notify) != std::string::npos;
        }
        EXPECT_TRUE(told) << read_whole("features.log");
    }
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
    nudge(sub_port, "features@test");
    sub->join();
}

// The cell-phone rows are kept in memory only: a started program builds
// them again from the extensions' stored lists.
TEST_F(star_code_road, the_cell_phone_rows_come_back_from_the_stored_lists_at_start)
{
    const int domain = prepare();
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("star_code_road", 3);
    const int account = find_account(domain, str("40"));
    tbl_extensions.set(a_row, str("cell_dis"), str("+4930555"), save::now);
    tbl_extensions.set(a_row, str("cell_in"), str("+4930556"), save::now);
    ctrl_run_mutex.unlock("star_code_road", 4);
    served_pbx server([] { tbl_cells.clear(); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    std::map<std::string, std::string> numbers;
    for (const auto& row : server.records("cells")) {
        EXPECT_EQ(cell(row, "user"), std::to_string(account));
        numbers[cell(row, "number")] = cell(row, "out");
    }
    EXPECT_EQ(numbers, (std::map<std::string, std::string>{{"+4930555", "true"}, {"+4930556", "false"}}));
}

// Hot desking by keys: the phone of 40 dials the code, types extension
// 41 and 41's PIN (RFC 4733); 41's "cfr" names 40's phone, and no call
// row ever held the PIN. The program hangs up after the confirmation.
TEST_F(star_code_road, hot_desking_by_keys_keeps_the_pin_out_of_the_call_rows)
{
    const int domain = prepare();
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("star_code_road", 3);
    const int b_row = tbl_users.get(find_account(domain, str("41")), col::users::id).to_int();
    ctrl_run_mutex.unlock("star_code_road", 4);
    key_capture("41 4711", 25, 10).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(server.set_cell("extensions", b_row, "mb_pin", "4711"));
    const int port = free_udp_port();
    // The keys take over five seconds to go out: the phone stays in the
    // call until the program, having read them, hangs up.
    auto phone = nudged_caller("keys_caller.xml", "40", "*70", port, "desk@test", "desk.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("desk.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("desk.log") << output();
    nudge(port, "desk@test");
    std::string cfr;
    bool pin_seen = false;
    std::string pin_where;  // the first column and value seen holding it
    EXPECT_TRUE(wait_until(
        [&] {
            // The columns a typed key can reach; the others hold generated
            // ids, tags and times, where any four digits turn up by chance.
            for (const auto& row : server.records("cobjs"))
                for (const auto& [column, value] : row)
                    if (typed_column(column) && value.find("4711") != std::string::npos) {
                        if (!pin_seen)
                            pin_where = column + "=" + value;
                        pin_seen = true;
                    }
            for (const auto& row : server.records("extensions"))
                if (cell(row, "row") == std::to_string(b_row))
                    cfr = cell(row, "cfr");
            return cfr == "40";
        },
        90000))
        << cfr << output();
    EXPECT_FALSE(pin_seen) << pin_where << output();
    // The confirmation ends the call from the program's side.
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 90000)) << output();
    phone->join();
    EXPECT_TRUE(phone->passed()) << phone->output << read_whole("desk.log");
    EXPECT_NE(read_whole("desk.log").find("ended by the program"), std::string::npos) << read_whole("desk.log");
    EXPECT_NE(output().find("Extension 41 sets hot desking to 40"), std::string::npos);
}

// A manual service flag called by an admitted extension toggles; the
// classroom extension that follows the flag gets DND and its subscribed
// phone the NOTIFY; the program hangs up after the confirmation sound.
TEST_F(star_code_road, an_admitted_caller_toggles_a_service_flag)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", "class"}},
                                           {}, {{"camp_enabled", "false"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("star_code_road", 5);
    const str id = create_user(domain, 0, {str("60")}, str("srvflags"), true, false);
    const int flag_row = tbl_srvflags.new_row(true);
    tbl_srvflags.set(flag_row, col::srvflags::allow_ext, str("**"), save::now);
    tbl_users.set(id.to_int(), col::users::id, str(flag_row, 0), save::now);
    const int b_row = tbl_users.get(find_account(domain, str("41")), col::users::id).to_int();
    tbl_extensions.set(b_row, col::extensions::dndflag, str("60"), save::now);
    ctrl_run_mutex.unlock("star_code_road", 6);
    ASSERT_TRUE(id.is_integer());
    key_capture::tone(1000, 0, 25).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int sub_port = free_udp_port();
    auto sub = std::make_unique<sipp_run>(
        "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data + "mwi_subscriber.xml -s 41 -au 41 "
        "-ap secret-41 -auth_uri 41@example.com -key event as-feature-event -cid_str class@test -m 1 -t u1 "
        "-i 127.0.0.1 -p " + std::to_string(sub_port) +
        " -recv_timeout 240000 -timeout 300s -nostdin -trace_logs -log_file class.log");
    ASSERT_NE(notify_text("class.log", 1).find("<doNotDisturbOn>false</doNotDisturbOn>"), std::string::npos)
        << read_whole("class.log");

    EXPECT_EQ(toggle_flag_60(server), "true");
    std::string dnd;
    for (const auto& row : server.records("extensions"))
        if (cell(row, "row") == std::to_string(b_row))
            dnd = cell(row, "dnd");
    EXPECT_EQ(dnd, "true");
    EXPECT_NE(notify_text("class.log", 2).find("<doNotDisturbOn>true</doNotDisturbOn>"), std::string::npos)
        << read_whole("class.log");
    nudge(sub_port, "class@test");
    sub->join();
}

// The busy lamp of a manual service flag follows the flag toggled by
// phone: 41's key watches flag 60, which lights once 40's call has turned
// it on and goes dark once the next call has turned it off.
TEST_F(star_code_road, the_lamp_of_a_service_flag_follows_the_phone_toggle)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"camp_enabled", "false"}});
    ASSERT_GT(domain, 0);
    ASSERT_GT(add_typed_account(domain, "60", "srvflags", tbl_srvflags, {{"allow_ext", "40"}}), 0);
    key_capture::tone(1000, 0, 25).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int watch_port = free_udp_port();
    auto watch = key_watching("41", "60", watch_port, "lamp");
    ASSERT_TRUE(wait_until([] { return !dialog_bodies("lamp.msg").empty(); }, 60000))
        << read_whole("lamp.log") << read_whole("lamp.msg") << output();
    EXPECT_EQ(dialog_bodies("lamp.msg")[0].find("<dialog "), std::string::npos) << read_whole("lamp.msg");

    EXPECT_EQ(toggle_flag_60(server), "true");
    const auto last_lit = [] {
        const std::vector<std::string> bodies = dialog_bodies("lamp.msg");
        return bodies.back().find("<dialog id=\"1\">") != std::string::npos;
    };
    EXPECT_TRUE(wait_until(last_lit, 60000)) << read_whole("lamp.msg") << output();
    EXPECT_NE(dialog_bodies("lamp.msg").back().find("<state>confirmed</state>"), std::string::npos)
        << read_whole("lamp.msg");

    EXPECT_EQ(toggle_flag_60(server), "false");
    EXPECT_TRUE(wait_until([&] { return !last_lit(); }, 60000)) << read_whole("lamp.msg") << output();
    nudge(watch_port, "lamp@test");
    watch->join();
    EXPECT_TRUE(watch->passed()) << watch->output << read_whole("lamp.msg");
}

// A caller whom the flag does not admit types its access code: a wrong
// code of full length leaves the flag as it is, and the program ends the
// call once its prompts have run out; a wrong code and then the right
// one toggles it.
TEST_F(star_code_road, a_caller_with_the_access_code_toggles_a_service_flag)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"camp_enabled", "false"}});
    ASSERT_GT(domain, 0);
    ASSERT_GT(add_typed_account(domain, "60", "srvflags", tbl_srvflags, {{"allow_ext", "41"}, {"pin", "4321"}}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port = free_udp_port();
    register_phone("40", port);
    struct {
        const char* keys;
        const char* state;
    } const cases[] = {{"1111", ""}, {"1111 4321", "true"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        key_capture(c.keys, 25, 10).write("caller-keys-1.pcap");
        key_capture("", 5, 0).write("caller-keys-2.pcap");
        const std::string log = "pin-" + std::to_string(++n) + ".log";
        auto phone =
            nudged_caller("attendant_caller_keys.xml", "40", "60", port, "pin-" + std::to_string(n) + "@test", log);
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find("ended by the program") != std::string::npos; },
                               90000))
            << read_whole(log) << output();
        phone->join();
        EXPECT_TRUE(phone->passed()) << phone->output << read_whole(log);
        std::string state;
        for (const auto& row : server.records("srvflags"))
            state = cell(row, "state");
        EXPECT_EQ(state, c.state) << output();
    }
}

// Call return: 41 called 40, and later 40 dials the return code alone:
// 41's phone rings and the two talk until 40 hangs up; the remembered
// caller is used up by the call.
TEST_F(star_code_road, the_return_code_calls_the_last_caller_back)
{
    ASSERT_GT(prepare(), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    key_capture("", 5, 0).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    // One call of caller to the number, answered by the callee's phone and
    // ended by the caller.
    const auto talk = [&](const char* caller, int caller_port, const char* number, int callee_port,
                          const std::string& name) {
        auto callee_phone = callee("phone_answer.xml", callee_port, name + "-callee.log");
        const std::string log = name + "-caller.log", call_id = name + "@test";
        auto caller_phone = nudged_caller("attendant_caller_keys.xml", caller, number, caller_port, call_id, log);
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find("answered") != std::string::npos; }, 60000))
            << read_whole(log) << output();
        nudge(caller_port, call_id);
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find("second keys") != std::string::npos; }, 60000));
        nudge(caller_port, call_id);
        expect_caller_hangs_up(server, *caller_phone, log, *callee_phone, name + "-callee.log");
    };
    ASSERT_NO_FATAL_FAILURE(talk("41", phone_b, "40", phone_a, "first"));
    EXPECT_NE(extension_cell(server, "call_return").find("sip:41@example.com"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(talk("40", phone_a, "*69", phone_b, "back"));
    EXPECT_NE(read_whole("back-callee.log").find("rung by"), std::string::npos) << read_whole("back-callee.log");
    EXPECT_EQ(extension_cell(server, "call_return"), "");
}

// Keys that watch 40's forwarding toggle (*72) and DND toggle (*606)
// light once 40 dials the forwarding code with a destination and the DND
// on code.
TEST_F(star_code_road, the_feature_keys_light_after_the_codes)
{
    ASSERT_GT(prepare(), 0);
    key_capture::tone(1000, 0, 25).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    struct key {
        std::string target, name;
        int port;
        std::unique_ptr<sipp_run> run;
        std::string log() const { return name + ".log"; }
        std::string msg() const { return name + ".msg"; }
        std::string cid() const { return name + "@test"; }
    };
    key keys[] = {{"*7240", "forwarding-key", free_udp_port(), nullptr}, {"*60640", "dnd-key", free_udp_port(), nullptr}};
    for (key& k : keys) {
        k.run = key_watching("40", k.target, k.port, k.name);
        ASSERT_TRUE(wait_until([&] { return !dialog_bodies(k.msg()).empty(); }, 60000))
            << read_whole(k.log()) << output();
    }
    int n = 0;
    for (const char* code : {"*71555", "*78"}) {
        const std::string log = "c" + std::to_string(++n) + ".log";
        auto phone = nudged_caller("mailbox_caller.xml", "40", code, free_udp_port(), "c" + std::to_string(n) + "@test", log);
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find("ended by the program") != std::string::npos; }, 90000));
        phone->join();
    }
    for (key& k : keys) {
        EXPECT_TRUE(wait_until(
            [&] { return dialog_bodies(k.msg()).back().find("<dialog id=\"1\">") != std::string::npos; }, 60000))
            << k.target << read_whole(k.msg());
        nudge(k.port, k.cid());
        k.run->join();
        EXPECT_TRUE(k.run->passed()) << k.run->output << read_whole(k.msg());
    }
}

// Today marked a holiday from the menu of a scheduled flag: the flag,
// true outside its (empty) ranges, turns false for the day, and the lamp
// of 41's key that watches it goes dark.
TEST_F(star_code_road, a_holiday_set_from_the_menu_darkens_the_flags_lamp)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {},
                                           {{"camp_enabled", "false"}, {"tz", "Pacific/Kiritimati"}});
    ASSERT_GT(domain, 0);
    ASSERT_GT(add_typed_account(domain, "60", "srvflags", tbl_srvflags, {{"allow_ext", "40"}, {"mode", "clock"}}), 0);
    key_capture("4", 25, 10).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int watch_port = free_udp_port();
    auto watch = key_watching("41", "60", watch_port, "lamp");
    const auto last_lit = [] {
        const std::vector<std::string> bodies = dialog_bodies("lamp.msg");
        return !bodies.empty() && bodies.back().find("<dialog id=\"1\">") != std::string::npos;
    };
    ASSERT_TRUE(wait_until(last_lit, 60000)) << read_whole("lamp.log") << read_whole("lamp.msg") << output();
    const int port = free_udp_port();
    register_phone("40", port);
    auto phone = nudged_caller("attendant_caller_keys.xml", "40", "60", port, "holiday@test", "holiday.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("holiday.log").find("ended by the program") != std::string::npos; },
                           90000))
        << read_whole("holiday.log") << output();
    phone->join();
    std::string today;
    for (const auto& row : server.records("srvflags"))
        today = cell(row, "today");
    EXPECT_TRUE(std::regex_match(today, std::regex("\\d{4} \\d{2} \\d{2} true"))) << today;
    EXPECT_TRUE(wait_until([&] { return !last_lit(); }, 60000)) << read_whole("lamp.msg") << output();
    nudge(watch_port, "lamp@test");
    watch->join();
    EXPECT_TRUE(watch->passed()) << watch->output << read_whole("lamp.msg");
}

// Agent log-in by code: 40, an agent of queue 70, dials the log-in code;
// its keys that watch the agent toggle (the bare code: all its queues) and
// the toggle for queue 70 light, and the log-out code puts them out.
TEST_F(star_code_road, the_agent_keys_follow_the_log_in_and_log_out_codes)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"camp_enabled", "false"}});
    ASSERT_GT(domain, 0);
    ASSERT_GT(add_typed_account(domain, "70", "acds", tbl_acds, {{"all_agents", "40"}}), 0);
    key_capture::tone(1000, 0, 25).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    struct key {
        std::string target, name;
        int port;
        std::unique_ptr<sipp_run> run;
        std::string msg() const { return name + ".msg"; }
        bool lit() const { return dialog_bodies(msg()).back().find("<dialog id=\"1\">") != std::string::npos; }
    };
    key keys[] = {{"*605", "all-queues-key", free_udp_port(), nullptr},
                  {"*60570", "queue-70-key", free_udp_port(), nullptr}};
    for (key& k : keys) {
        k.run = key_watching("40", k.target, k.port, k.name);
        ASSERT_TRUE(wait_until([&] { return !dialog_bodies(k.msg()).empty(); }, 60000))
            << read_whole(k.name + ".log") << output();
    }
    int n = 0;
    for (const char* code : {"*64", "*65"}) {
        SCOPED_TRACE(code);
        const std::string log = "agent-" + std::to_string(++n) + ".log";
        auto phone =
            nudged_caller("mailbox_caller.xml", "40", code, free_udp_port(), "agent-" + std::to_string(n) + "@test", log);
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find("ended by the program") != std::string::npos; },
                               90000))
            << read_whole(log) << output();
        phone->join();
        const bool on = n == 1;
        for (const key& k : keys)
            EXPECT_TRUE(wait_until([&] { return k.lit() == on; }, 60000)) << k.target << read_whole(k.msg()) << output();
    }
    for (key& k : keys) {
        nudge(k.port, k.name + "@test");
        k.run->join();
        EXPECT_TRUE(k.run->passed()) << k.run->output << read_whole(k.msg());
    }
}

// A service flag pages the group that its "page" cell names with the file
// of its new state, but only a group of its own domain: a flag that names
// another tenant's paging group by its number toggles and pages nothing.
TEST_F(star_code_road, a_service_flag_pages_no_group_of_another_tenant)
{
    const int domain =
        prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"camp_enabled", "false"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("star_code_road", 7);
    const int other = tbl_domains.new_row(true);
    tbl_domains.set(other, col::domains::name, str("other.com"), save::now);
    const str group = create_user(other, 0, {str("80")}, str("hoots"), true, false);
    const int hoot_row = tbl_hoots.new_row(true);
    tbl_users.set(group.to_int(), col::users::id, str(hoot_row, 0), save::now);
    const int audio = tbl_audiofiles.new_row(true);
    tbl_audiofiles.set(audio, col::audiofiles::name, str("$a/aa_connect_call.wav"), save::now);
    const str id = create_user(domain, 0, {str("60")}, str("srvflags"), true, false);
    const int flag_row = tbl_srvflags.new_row(true);
    tbl_srvflags.set(flag_row, col::srvflags::allow_ext, str("**"), save::now);
    tbl_srvflags.set(flag_row, col::srvflags::page, group, save::now);
    tbl_srvflags.set(flag_row, col::srvflags::audio1, str(audio, 0), save::now);
    tbl_users.set(id.to_int(), col::users::id, str(flag_row, 0), save::now);
    ctrl_run_mutex.unlock("star_code_road", 8);
    ASSERT_TRUE(id.is_integer());
    ASSERT_TRUE(group.is_integer());
    key_capture::tone(1000, 0, 25).write("caller-audio.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));

    EXPECT_EQ(toggle_flag_60(server), "true");
    EXPECT_TRUE(program_output_has("paging account " + std::string(group.data(), size_t(group.length())) +
                                       " is of another domain",
                                   30000))
        << output();
    EXPECT_EQ(output().find("Request received from"), std::string::npos) << output();
}

// The intercom code: 40, whose group has the "intercom" right, dials *90
// and 41; the one registered phone of 41 rings, answers and talks with 40
// until 40 hangs up.
TEST_F(star_code_road, the_intercom_code_rings_the_extensions_phone)
{
    const int domain = prepare();
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("star_code_road", 11);
    const int group = tbl_groups.new_row(true);
    tbl_groups.set(group, col::groups::domain, str(domain, 0), save::later);
    tbl_groups.set(group, col::groups::scope, str("public"), save::now);
    const int member = tbl_group_members.new_row(true);
    tbl_group_members.set(member, col::group_members::ref, str(group, 0), save::later);
    tbl_group_members.set(member, col::group_members::user, str(find_account(domain, str("40")), 0), save::now);
    const int right = tbl_group_permissions.new_row(true);
    tbl_group_permissions.set(right, col::group_permissions::ref, str(group, 0), save::later);
    tbl_group_permissions.set(right, col::group_permissions::name, str("intercom"), save::now);
    ctrl_run_mutex.unlock("star_code_road", 12);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int phone_a = free_udp_port(), phone_b = free_udp_port();
    register_phone("40", phone_a);
    register_phone("41", phone_b);
    auto b = callee("phone_answer.xml", phone_b, "b.log");
    key_capture("", 5, 0).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    const std::string call_id = "intercom@test";
    auto a = nudged_caller("attendant_caller_keys.xml", "40", "*9041", phone_a, call_id, "a.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("b.log").find("rung by") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    EXPECT_NE(read_whole("b.log").find("sip:40@example.com"), std::string::npos) << read_whole("b.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("answered") != std::string::npos; }, 60000))
        << read_whole("a.log") << output();
    nudge(phone_a, call_id);
    ASSERT_TRUE(wait_until([&] { return read_whole("a.log").find("second keys") != std::string::npos; }, 60000));
    nudge(phone_a, call_id);
    expect_caller_hangs_up(server, *a, "a.log", *b, "b.log");
}

// Redirection of a hunt group by code: 40, whose group has the "redir"
// right, dials *80 and the group's number 60, keys 43 and "#": the group's
// night conditions get the unconditional "#t" to 43 in front, and the
// program ends the call after the confirmation.
TEST_F(star_code_road, the_redirection_code_sends_a_hunt_groups_calls_elsewhere)
{
    const int domain = prepare();
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("star_code_road", 13);
    const int rights = tbl_groups.new_row(true);
    tbl_groups.set(rights, col::groups::domain, str(domain, 0), save::later);
    tbl_groups.set(rights, col::groups::scope, str("public"), save::now);
    const int member = tbl_group_members.new_row(true);
    tbl_group_members.set(member, col::group_members::ref, str(rights, 0), save::later);
    tbl_group_members.set(member, col::group_members::user, str(find_account(domain, str("40")), 0), save::now);
    const int right = tbl_group_permissions.new_row(true);
    tbl_group_permissions.set(right, col::group_permissions::ref, str(rights, 0), save::later);
    tbl_group_permissions.set(right, col::group_permissions::name, str("redir"), save::now);
    const str id = create_user(domain, 0, {str("60")}, str("hunts"), true, false);
    const int hunt_row = tbl_hunts.new_row(true);
    tbl_hunts.set(hunt_row, col::hunts::st1_ext, str("41"), save::now);
    tbl_hunts.set(hunt_row, col::hunts::flag, str("night1"), save::now);
    tbl_hunts.set(hunt_row, col::hunts::night, str("5000"), save::now);
    tbl_users.set(id.to_int(), col::users::id, str(hunt_row, 0), save::now);
    ctrl_run_mutex.unlock("star_code_road", 14);
    ASSERT_TRUE(id.is_integer());
    key_capture("43#", 25, 10).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port = free_udp_port();
    register_phone("40", port);
    auto phone = nudged_caller("attendant_caller_keys.xml", "40", "*8060", port, "redirect@test", "redirect.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("redirect.log").find("ended by the program") != std::string::npos; },
                           90000))
        << read_whole("redirect.log") << output();
    phone->join();
    EXPECT_TRUE(phone->passed()) << phone->output << read_whole("redirect.log");
    std::string flag, night;
    for (const auto& row : server.records("hunts")) {
        flag = cell(row, "flag");
        night = cell(row, "night");
    }
    EXPECT_EQ(flag, "#t night1");
    EXPECT_EQ(night, "43 5000");
    EXPECT_NE(output().find("Setting redirection for 60 in domain example.com to 43"), std::string::npos) << output();
}

// A service flag that follows its schedule, called by an admitted phone:
// the menu's key 2 asks for today's start of day, the keys 0 9 3 0 set it
// to 09:30, and today's override moves the start of the weekday's range
// while its end stays; the program ends the call after the confirmation.
TEST_F(star_code_road, the_menu_of_a_scheduled_flag_moves_todays_start_of_day)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {{"camp_enabled", "false"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("star_code_road", 9);
    const str id = create_user(domain, 0, {str("60")}, str("srvflags"), true, false);
    const int flag_row = tbl_srvflags.new_row(true);
    tbl_srvflags.set(flag_row, col::srvflags::allow_ext, str("40"), save::now);
    tbl_srvflags.set(flag_row, col::srvflags::mode, str("clock"), save::now);
    tbl_srvflags.set(flag_row, col::srvflags::tz, str("GMT"), save::now);
    for (const char* day : {"mon", "tue", "wed", "thu", "fri", "sat", "sun"})
        tbl_srvflags.set(flag_row, str(day), str("08:00-12:00 13:00-17:00"), save::now);
    tbl_users.set(id.to_int(), col::users::id, str(flag_row, 0), save::now);
    ctrl_run_mutex.unlock("star_code_road", 10);
    ASSERT_TRUE(id.is_integer());
    key_capture("20930", 25, 10).write("caller-keys-1.pcap");
    key_capture("", 5, 0).write("caller-keys-2.pcap");
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int port = free_udp_port();
    register_phone("40", port);
    auto phone = nudged_caller("attendant_caller_keys.xml", "40", "60", port, "clock-flag@test", "clock.log");
    ASSERT_TRUE(wait_until([&] { return read_whole("clock.log").find("ended by the program") != std::string::npos; },
                           90000))
        << read_whole("clock.log") << output();
    phone->join();
    EXPECT_TRUE(phone->passed()) << phone->output << read_whole("clock.log");
    std::string today;
    for (const auto& row : server.records("srvflags"))
        today = cell(row, "today");
    EXPECT_TRUE(std::regex_match(today, std::regex("\\d{4} \\d{2} \\d{2} 09:30-12:00 13:00-17:00"))) << today;
    EXPECT_NE(output().find("Start of day has been set to 09:30"), std::string::npos) << output();
}

// The operator's phone (40, with the "cleanup" right towards rooms) dials
// the wake-up code for room 42 and keys the room's current time: the
// room's registered phone is called at once by "wakeup", and the room's
// wake-up time is empty again afterwards.
TEST_F(star_code_road, a_wake_up_for_the_current_minute_calls_the_room_at_once)
{
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"42", "secret-42", ""}}, {},
                                           {{"code_wakeup", "*66"}, {"camp_enabled", "false"}});
    ASSERT_GT(domain, 0);
    ctrl_run_mutex.lock("star_code_road", 7);
    const int operator_id = find_account(domain, str("40"));
    const int room_row = tbl_users.get(find_account(domain, str("42")), col::users::id).to_int();
    tbl_extensions.set(room_row, col::extensions::tz, str("GMT"), save::now);
    const int group = tbl_groups.new_row(true);
    tbl_groups.set(group, col::groups::domain, str(domain, 0), save::later);
    tbl_groups.set(group, col::groups::scope, str("public"), save::now);
    const int member = tbl_group_members.new_row(true);
    tbl_group_members.set(member, col::group_members::ref, str(group, 0), save::later);
    tbl_group_members.set(member, col::group_members::user, str(operator_id, 0), save::now);
    const int right = tbl_group_permissions.new_row(true);
    tbl_group_permissions.set(right, col::group_permissions::ref, str(group, 0), save::later);
    tbl_group_permissions.set(right, col::group_permissions::name, str("cleanup"), save::now);
    ctrl_run_mutex.unlock("star_code_road", 8);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    const int room_port = free_udp_port();
    register_phone("42", room_port);
    auto room = room_phone("phone_answer.xml", room_port);

    // The keys name the current minute in the room's zone, with time to
    // spare before the minute turns (twenty seconds, some five times what
    // the call takes to its keys); should it turn all the same before the
    // program reads the keys (a loaded machine), the room is not rung and
    // the next minute is tried.
    bool rung_now = false;
    for (int attempt = 1; attempt <= 3 && !rung_now; attempt++) {
        ASSERT_TRUE(wait_until([] { return std::time(nullptr) % 60 < 40; }, 70000));
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char typed[8];
        std::snprintf(typed, sizeof typed, "%02d%02d", utc.tm_hour, utc.tm_min);
        key_capture(typed, 25, 10).write("caller-audio.pcap");
        const int port = free_udp_port();
        const std::string call_id = "wake-" + std::to_string(attempt) + "@test";
        const std::string log = "wake-" + std::to_string(attempt) + ".log";
        auto phone = nudged_caller("mailbox_caller.xml", "40", "*6642", port, call_id, log);
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find("answered") != std::string::npos; }, 60000))
            << read_whole(log) << output();
        nudge(port, call_id);
        // The confirmation ends the operator's call once the keys were read.
        ASSERT_TRUE(wait_until([&] { return output().find("Terminate " + call_id) != std::string::npos; }, 90000))
            << read_whole(log) << output();
        phone->join();
        rung_now = wait_until([&] { return read_whole("room.log").find("rung by") != std::string::npos; }, 30000);
        if (!rung_now) {
            std::tm later{};
            const std::time_t then = std::time(nullptr);
            gmtime_r(&then, &later);
            ASSERT_NE(later.tm_min, utc.tm_min) << "the room was not rung\n" << read_whole("room.log") << output();
        }
    }
    ASSERT_TRUE(rung_now) << read_whole("room.log") << output();
    const std::string rung = read_whole("room.log");
    EXPECT_NE(rung.find("<sip:wakeup@example.com>"), std::string::npos) << rung;
    std::string wakeup = "(no row)";
    for (const auto& row : server.records("extensions"))
        if (cell(row, "row") == std::to_string(room_row))
            wakeup = cell(row, "wakeup");
    EXPECT_EQ(wakeup, "");
    EXPECT_NE(output().find("Wakeup call for 42@example.com"), std::string::npos);
    room->join();
    EXPECT_TRUE(room->passed()) << room->output << read_whole("room.log");
}

// The hotel's system sets a room's wake-up time through the room command,
// first for a later hour and then for the current minute: the room's
// registered phone is called at once by "wakeup", just as with the code,
// and the room's wake-up time is empty again afterwards. A wake-up time
// that the guest leaves behind at check-out calls nobody.
TEST_F(star_code_road, a_wake_up_set_by_the_hotel_system_calls_the_room)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(hotel_rooms({{"camp_enabled", "false"}}, {"43"}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, http_setting()));
    const int room_port = free_udp_port();
    register_phone("42", room_port);
    auto guest_phone = room_phone("phone_answer.xml", room_port);
    const std::string ok = "{\"status\":\"ok\"}";

    // An hour ahead, then cleared: the cell is empty and nothing rings.
    EXPECT_EQ(room_command("setwakeup", wakeup_body(time_of_day(3600))), ok);
    EXPECT_EQ(room_command("clearwakeup"), ok);
    EXPECT_EQ(room_wakeup_cell(server), "");

    // The current minute: the room is rung at once.
    ASSERT_TRUE(wake_up_this_minute(room_phone_rung)) << read_whole("room.log") << output();
    const std::string rung = read_whole("room.log");
    EXPECT_NE(rung.find("<sip:wakeup@example.com>"), std::string::npos) << rung;
    EXPECT_TRUE(wait_until([&] { return room_wakeup_cell(server).empty(); }, 30000)) << room_wakeup_cell(server);
    guest_phone->join();
    EXPECT_TRUE(guest_phone->passed()) << guest_phone->output << read_whole("room.log");

    // The guest sets the next minute and checks out, and the guest of room
    // 43 sets the same minute later: when 43 is called, the reset room 42
    // (whose call was due first) has not been.
    ASSERT_TRUE(wait_until([] { return std::time(nullptr) % 60 < 40; }, 70000));
    const std::string next = time_of_day(60);
    EXPECT_EQ(room_command("setwakeup", wakeup_body(next)), ok);
    EXPECT_EQ(room_command("checkout"), ok);
    EXPECT_EQ(room_wakeup_cell(server), "");
    EXPECT_EQ(room_command("setwakeup", wakeup_body(next), "43"), ok);
    EXPECT_TRUE(served_pbx::output_has("Wakeup call for 43@example.com", 180000)) << output();
    EXPECT_EQ(output().find("Wakeup call for 42@example.com\n"), output().rfind("Wakeup call for 42@example.com\n"))
        << "the room was called more than once\n" << output();
}

// The hotel's system clears a room's wake-up time, by "clearwakeup" or by
// an empty "setwakeup": no call stays behind in the wake-up list (one that
// stayed would call the room at midnight once the next guest sets a time),
// and the next time set is the room's only call.
TEST_F(star_code_road, a_hotel_wake_up_cleared_leaves_no_call_behind)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(hotel_rooms(), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, http_setting()));
    const std::string ok = "{\"status\":\"ok\"}";

    EXPECT_EQ(room_command("setwakeup", wakeup_body(time_of_day(2 * 3600))), ok);
    EXPECT_EQ(room_wakeup_calls(server).size(), 1u);
    EXPECT_EQ(room_command("clearwakeup"), ok);
    EXPECT_TRUE(room_wakeup_calls(server).empty());
    EXPECT_EQ(room_command("setwakeup", wakeup_body(time_of_day(2 * 3600))), ok);
    EXPECT_EQ(room_command("setwakeup", wakeup_body("")), ok);
    EXPECT_TRUE(room_wakeup_calls(server).empty());
    EXPECT_EQ(room_command("clearwakeup"), ok);
    EXPECT_TRUE(room_wakeup_calls(server).empty());

    EXPECT_EQ(room_command("setwakeup", wakeup_body(time_of_day(3 * 3600))), ok);
    const std::vector<int> left = room_wakeup_calls(server);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_GE(left[0], 175);
    EXPECT_LE(left[0], 180);
}

// The hotel's system writes a room's wake-up time in its own form, "0930"
// for 9:30: the cell keeps the text as it came, the room is called at that
// time, and the program started again reads the same time from the cell
// (not hour 930).
TEST_F(star_code_road, a_hotel_wake_up_time_in_its_own_form_holds_over_a_restart)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(hotel_rooms(), 0);
    auto server = std::make_unique<served_pbx>([] {});
    ASSERT_NO_FATAL_FAILURE(start(*server, http_setting()));
    const auto [typed, set] = wake_up_in_two_hours(*server);

    ASSERT_EQ(server->stop_with(SIGTERM, 60000), 0);
    server = std::make_unique<served_pbx>([] {});
    ASSERT_NO_FATAL_FAILURE(start(*server, http_setting()));
    EXPECT_EQ(room_wakeup_cell(*server), typed);
    const std::vector<int> loaded = room_wakeup_calls(*server);
    ASSERT_EQ(loaded.size(), 1u) << typed << "\n" << output();
    EXPECT_GE(loaded[0], set - 10) << typed << "\n" << output();
    EXPECT_LE(loaded[0], set) << typed << "\n" << output();
}

// The room's zone begins daylight time at 23:00 tonight (its clock then
// goes on to midnight), and it is 21:00 there now. The hotel sets the
// wake-up for 7:00: the room is called in nine hours, at 7:00 on its
// clock, not in ten (8:00 on its clock) as counting the minutes on
// tonight's clock alone would give.
TEST_F(star_code_road, a_wake_up_across_the_night_daylight_time_begins_comes_at_the_time_asked)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(hotel_rooms(), 0);
    // An offset that makes it 21:00 there, and today's date there.
    const auto [offset, today] = zone_where_it_is(21, int64_t(std::time(nullptr)));
    // Daylight time until a day of January: one before today (from the
    // year's start, as in the south) or, in January, the year's last day.
    const int stop_month = today.tm_mon + 1 >= 2 ? 1 : 12;
    const int stop_day = stop_month == 1 ? 1 : 31;
    const std::string zone =
        "<timezones><zone name=\"Test/Spring\"><gmt_offset>" + std::to_string(offset) +
        "</gmt_offset><dst_offset>3600</dst_offset><dst_start_month>" + std::to_string(today.tm_mon + 1) +
        "</dst_start_month><dst_start_day>" + std::to_string(today.tm_mday) +
        "</dst_start_day><dst_start_time>23:00</dst_start_time><dst_stop_month>" + std::to_string(stop_month) +
        "</dst_stop_month><dst_stop_day>" + std::to_string(stop_day) +
        "</dst_stop_day><dst_stop_time>2:00</dst_stop_time></zone></timezones>";
    ctrl_run_mutex.lock("star_code_road", 21);
    const int page = tbl_webpages.new_row(true);
    tbl_webpages.set(page, col::webpages::name, str("timezones.xml"), save::now);
    tbl_webpages.set(page, col::webpages::content, str(zone.c_str()), save::now);
    tbl_extensions.set(room_row, col::extensions::tz, str("Test/Spring"), save::now);
    ctrl_run_mutex.unlock("star_code_road", 22);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, http_setting()));

    EXPECT_EQ(room_command("setwakeup", wakeup_body("0700")), "{\"status\":\"ok\"}");
    const std::vector<int> calls = room_wakeup_calls(server);
    ASSERT_EQ(calls.size(), 1u) << output();
    // Nine hours, less the seconds (and the odd minute on a loaded
    // machine) since 21:00.
    EXPECT_GE(calls[0], 530) << output();
    EXPECT_LE(calls[0], 540) << output();
}

// The hotel's system sends a room a wake-up time that is no time of day:
// the answer says it failed (no call would come), and the room keeps the
// time and the call it had.
TEST_F(star_code_road, a_hotel_wake_up_time_that_is_no_time_of_day_is_refused)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(hotel_rooms(), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, http_setting()));
    const auto [typed, set] = wake_up_in_two_hours(server);

    for (const char* wrong : {"25:00", "7:75", "-1:30", "soon"}) {
        EXPECT_EQ(room_command("setwakeup", wakeup_body(wrong)),
                  "{\"status\":\"failed\",\"errors\":[{\"reason\":\"The wakeup time is no time of day.\"}]}")
            << wrong;
        EXPECT_EQ(room_wakeup_cell(server), typed) << wrong;
        // The same call: due as before, a minute's turn aside.
        const std::vector<int> left = room_wakeup_calls(server);
        ASSERT_EQ(left.size(), 1u) << wrong;
        EXPECT_GE(left[0], set - 1) << wrong;
        EXPECT_LE(left[0], set) << wrong;
    }
}

// The room's phone refuses the wake-up call: the domain's address for
// failed wake-ups gets the notice that someone must go to the room.
TEST_F(star_code_road, a_refused_wake_up_call_sends_the_failure_notice)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_failure_mail(server));
    const int room_port = free_udp_port();
    register_phone("42", room_port);
    auto room = room_phone("extcall_trunk_486_uas.xml", room_port);
    // The hour written without its leading zero ("7:05").
    ASSERT_TRUE(wake_up_this_minute(room_called, "%d:%02d")) << output();
    room->join();
    ASSERT_TRUE(wait_until([&] { return !failure_notice(server).empty(); }, 60000))
        << read_whole("room.log") << output();
    // (The body's line ends are CR LF, two blanks here.)
    EXPECT_EQ(failure_notice(server),
              "<desk@example.com> | Reason error  . Please send someone to the guest room and wake them up!  ");
}

// The guest answers the wake-up call, hears the time and the offer to
// sleep on, and presses 1: the call ends, and the room is called again in
// five minutes (its wake-up time is now five minutes on).
TEST_F(star_code_road, a_guest_who_presses_1_on_the_wake_up_call_is_called_again_in_five_minutes)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(hotel_rooms({{"camp_enabled", "false"}}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, http_setting()));
    const int room_port = free_udp_port();
    register_phone("42", room_port);
    const int room_media = free_udp_port();
    rtp_key_sender keys(room_media);
    ASSERT_GE(keys.socket_fd, 0);
    auto phone = std::make_unique<sipp_run>(
        "sipp -sf " + sipp_data + "phone_answer_keys_at.xml -key rtp_port " + std::to_string(room_media) +
        " -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(room_port) + " -mp " + std::to_string(free_udp_port()) +
        " -recv_timeout 240000 -timeout 300s -nostdin -trace_logs -log_file room.log -trace_msg -message_file room.msg");
    ASSERT_TRUE(wait_until([&] { return udp_port_taken(room_port); }, 60000));
    ASSERT_TRUE(wake_up_this_minute(room_phone_rung)) << read_whole("room.log") << output();
    ASSERT_TRUE(wait_until([&] {
        const std::string trace = read_whole("room.msg");
        const size_t invite = trace.find("INVITE sip:");
        const size_t media = invite == std::string::npos ? invite : trace.find("m=audio ", invite);
        return media != std::string::npos && (keys.destination = std::atoi(trace.c_str() + media + 8)) > 0;
    }, 60000)) << read_whole("room.log") << output();
    ASSERT_TRUE(wait_until([] { return read_whole("room.log").find("answered") != std::string::npos; }, 60000));
    EXPECT_TRUE(served_pbx::output_has("wk_snooze", 30000)) << output();
    EXPECT_TRUE(wait_until([&] { return room_wakeup_cell(server).empty(); }, 30000)) << room_wakeup_cell(server);
    // A key within the first moment of media is not taken.
    keys.silence(30);
    const std::string pressed_at = time_of_day(0);
    keys.key('1');
    keys.silence(10);
    phone->join();
    EXPECT_TRUE(phone->passed()) << phone->output << read_whole("room.log") << output();
    // Five minutes on from the minute the key came, in the program's form.
    ASSERT_TRUE(wait_until([&] { return !room_wakeup_cell(server).empty(); }, 30000)) << output();
    const std::string snoozed = room_wakeup_cell(server);
    EXPECT_TRUE(snoozed == time_of_day(300, "%d:%02d") || snoozed == time_of_day(240, "%d:%02d"))
        << snoozed << " pressed at " << pressed_at;
    const std::vector<int> calls = room_wakeup_calls(server);
    ASSERT_EQ(calls.size(), 1u) << output();
    EXPECT_GE(calls[0], 3) << snoozed;
    EXPECT_LE(calls[0], 5) << snoozed;
    EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 60000));
}

// The room's phone is not registered (unplugged) when its wake-up time
// comes: nothing can ring, and the domain's address for failed wake-ups
// gets the notice that someone must go to the room, as for a refused call.
TEST_F(star_code_road, a_wake_up_call_that_cannot_ring_the_room_sends_the_failure_notice)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start_with_failure_mail(server));
    ASSERT_TRUE(wake_up_this_minute(room_called)) << output();
    ASSERT_TRUE(wait_until([&] { return !failure_notice(server).empty(); }, 60000)) << output();
    // (The body's line ends are CR LF, two blanks here.)
    EXPECT_EQ(failure_notice(server),
              "<desk@example.com> | Reason error  . Please send someone to the guest room and wake them up!  ");
    EXPECT_TRUE(wait_until([&] { return room_wakeup_cell(server).empty(); }, 30000)) << room_wakeup_cell(server);
}

// The hotel checks a guest in with a name and later out: the address book
// of another room then no longer finds the room by the former guest's
// name (the front desk's search would name a guest who has left, and the
// room's next guest after them).
TEST_F(star_code_road, a_checked_out_guests_name_no_longer_finds_the_room_in_the_address_book)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(hotel_rooms({}, {"43"}), 0);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, http_setting()));
    const auto found = [&](const std::string& filter) {
        EXPECT_EQ(rest_curl(http_port, {.credentials = "admin:",
                                        .path = "rest/user/43@example.com/adrbook?filter=" + filter}),
                  "200");
        const std::string list = rest_answer();
        return list.substr(0, list.find(','));
    };
    EXPECT_EQ(room_command("checkin", "{\"parameters\":[{\"name\":\"name\",\"value\":\"Smith,John\"}]}"),
              "{\"status\":\"ok\"}");
    EXPECT_EQ(found("smith"), "{\"total\":1") << rest_answer();
    EXPECT_EQ(room_command("checkout"), "{\"status\":\"ok\"}");
    EXPECT_EQ(found("smith"), "{\"total\":0") << rest_answer();
    EXPECT_EQ(found("john"), "{\"total\":0") << rest_answer();
    // The next guest is found by the new name.
    EXPECT_EQ(room_command("checkin", "{\"parameters\":[{\"name\":\"name\",\"value\":\"Jones,Mary\"}]}"),
              "{\"status\":\"ok\"}");
    EXPECT_EQ(found("jones"), "{\"total\":1") << rest_answer();
}

// The hotel's system checks a user in to extension 42 (a long-stay
// guest's phone with its own pages, no guest room) with an e-mail address,
// and the user logs in to the extension's pages with it. After the
// check-out the extension carries no address: the former user's address
// opens it no more (the next user's messages and calls would be theirs to
// see), the extension's own name still does.
TEST_F(star_code_road, a_checked_out_users_address_no_longer_logs_in_to_the_extension)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(hotel_rooms(), 0);
    ctrl_run_mutex.lock("star_code_road", 23);
    // Guest rooms have no pages; this extension has.
    set_account_setting(room, str("euse"), str());
    set_account_setting(room, str("web_pass"), str("Room-42-web"));
    ctrl_run_mutex.unlock("star_code_road", 24);
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server, http_setting()));
    const std::string hash = run_command("printf %s 'Room-42-web' | md5sum | cut -c1-32").substr(0, 32);
    // The session id the login gives, empty when refused.
    const auto log_in = [&](const std::string& name) {
        EXPECT_EQ(rest_curl(http_port, {.method = "POST", .path = "rest/system/session",
                                        .body = "{\"name\":\"auth\",\"value\":\"" + name + " " + hash + "\"}"}),
                  "200");
        const std::string answer = rest_answer();
        return answer.size() > 2 ? answer.substr(1, answer.size() - 2) : std::string();
    };
    EXPECT_EQ(room_command("checkin",
                           "{\"parameters\":[{\"name\":\"email\",\"value\":\"guest@example.org\"}]}"),
              "{\"status\":\"ok\"}");
    EXPECT_FALSE(log_in("guest@example.org").empty()) << output();
    EXPECT_EQ(room_command("checkout"), "{\"status\":\"ok\"}");
    EXPECT_EQ(log_in("guest@example.org"), "") << output();
    EXPECT_FALSE(log_in("42@example.com").empty()) << output();
}

// A guest gave the room a cell phone; the hotel checks the guest out. The
// program keeps no cell phone of the room afterwards: a call from the
// former guest's mobile over the carrier's trunk would otherwise be taken
// as the room's own (its menu opening with the room's PIN, which the
// check-out keeps).
TEST_F(star_code_road, a_checked_out_guests_cell_phone_is_no_longer_the_rooms)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", "hotel"}}, {{"carrier", "127.0.0.5", "", ""}},
                                  {{"trust_callerid", "true"}, {"camp_enabled", "false"}}),
              0);
    mkdir("extlog", 0700);
    http_port = free_tcp_port();
    served_pbx server([] { serve_request_files({"cell-phone"}, give_40_a_cell_phone); });
    ASSERT_NO_FATAL_FAILURE(start(server, http_setting()));
    const auto cell_phones = [&] {
        std::vector<std::string> numbers;
        for (const auto& row : server.records("cells"))
            numbers.push_back(cell(row, "number"));
        return numbers;
    };
    write_whole("cell-phone", "");
    ASSERT_TRUE(wait_until([&] { return cell_phones() == std::vector<std::string>{"+4930555"}; }, 60000)) << output();
    EXPECT_EQ(room_command("checkout", "", "40"), "{\"status\":\"ok\"}");
    EXPECT_TRUE(cell_phones().empty()) << output();
}

// The hotel checks a guest out while a message waits for the room: the
// messages go, and the room's subscribed phone hears that none waits any
// more (its lamp would stay lit for the next guest otherwise).
TEST_F(star_code_road, a_check_out_puts_out_the_rooms_message_lamp)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const auto [before, after] = notices_around_a_check_out("vm_indicator", "1/0 (0/0)", "message-summary");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(before.find("Messages-Waiting: yes"), std::string::npos) << before << output();
    EXPECT_NE(after.find("Messages-Waiting: no"), std::string::npos) << after << output();
}

// The hotel checks out a guest who forwarded the room's calls: the room's
// subscribed phone hears that the forwarding is off (it would go on
// showing the former guest's forwarding to the next one otherwise).
TEST_F(star_code_road, a_check_out_tells_the_rooms_phone_that_forwarding_is_off)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    const auto [before, after] = notices_around_a_check_out("cfa", "0301234", "as-feature-event");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(before.find("<forwardStatus>true</forwardStatus>"), std::string::npos) << before << output();
    EXPECT_NE(after.find("<forwardingType>forwardImmediate</forwardingType>"), std::string::npos) << after << output();
    EXPECT_NE(after.find("<forwardStatus>false</forwardStatus>"), std::string::npos) << after;
}

// A call from the cell phone of extension 40 over the carrier's trunk meets
// the PIN gate: the keys before the PIN open nothing, the PIN then lets
// the menu's key 3 open 40's mailbox.
TEST_F(star_code_road, a_cell_phone_over_a_trunk_needs_the_pin_before_the_menu)
{
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {{"carrier", "127.0.0.5", "", ""}},
                                  {{"trust_callerid", "true"}, {"camp_enabled", "false"}}),
              0);
    served_pbx server([] { serve_request_files({"cell-phone"}, give_40_a_cell_phone); });
    ASSERT_NO_FATAL_FAILURE(start(server));
    ASSERT_TRUE(served_pbx::output_has("Trunk 1 (carrier) is associated with the following addresses: 127.0.0.5",
                                       60000))
        << output();
    write_whole("cell-phone", "");
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& row : server.records("cells"))
                if (cell(row, "number") == "+4930555")
                    return true;
            return false;
        },
        60000))
        << output();
    // sipp reads the captures when it loads the scenario.
    key_capture("3333", 25, 10).write("caller-keys-1.pcap");
    key_capture("2580 3", 25, 10).write("caller-keys-2.pcap");
    const int port = free_udp_port();
    auto phone = nudged_caller("attendant_caller_keys.xml", "+4930555", "40", port, "cell@test", "cell.log",
                               "127.0.0.5");
    auto keys_seen = [] {
        int n = 0;
        const std::string all = output();
        for (size_t at = all.find("Received DTMF"); at != std::string::npos; at = all.find("Received DTMF", at + 1))
            n++;
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return keys_seen() >= 4; }, 90000)) << read_whole("cell.log") << output();
    EXPECT_NE(output().find("Received call from cell phone of extension 40@example.com"), std::string::npos);
    std::string type, state;
    for (const auto& row : server.records("cobjs")) {
        type = cell(row, "type");
        state = cell(row, "is");
    }
    EXPECT_EQ(type, "starcode");
    EXPECT_TRUE(state == "pin" || state == "wrongpin") << state;

    nudge(port, "cell@test", "127.0.0.5");
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& row : server.records("cobjs"))
                if (cell(row, "type") == "mailbox")
                    return true;
            return false;
        },
        90000))
        << read_whole("cell.log") << output();
    for (const auto& row : server.records("cobjs"))
        for (const auto& [column, value] : row)
            if (typed_column(column)) {
                EXPECT_EQ(value.find("2580"), std::string::npos) << column << "=" << value;
            }
    nudge(port, "cell@test", "127.0.0.5");
    phone->join();
}

}  // namespace

// Forwarding codes dialled without a destination: the phone keys the
// destination and "#"; the forwarding is set and the program hangs up
// after the confirmation.
TEST_F(star_code_road, forwarding_codes_take_the_destination_by_keys)
{
    ASSERT_GT(prepare(), 0);
    struct {
        const char* code;
        const char* keys;
        const char* column;
        const char* value;
    } const cases[] = {
        {"*71", "41#", "cfa", "41"},
        {"*733", "42#", "cfb", "42"},
        {"*75", "43#", "cfn", "43"},
    };
    served_pbx server([] {});
    ASSERT_NO_FATAL_FAILURE(start(server));
    // The default busy code *73 is this domain's forwarding off.
    ASSERT_TRUE(server.set_cell("domains", 1, "code_cfbe", "*733"));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        key_capture(c.keys, 25, 10).write("caller-audio.pcap");
        const int port = free_udp_port();
        const std::string call_id = "keys-" + std::to_string(++n) + "@test";
        const std::string log = "keys-" + std::to_string(n) + ".log";
        auto phone = nudged_caller("keys_caller.xml", "40", c.code, port, call_id, log);
        ASSERT_TRUE(wait_until([&] { return read_whole(log).find("answered") != std::string::npos; }, 60000))
            << read_whole(log) << output();
        nudge(port, call_id);
        EXPECT_TRUE(wait_until([&] { return extension_cell(server, c.column) == c.value; }, 90000))
            << extension_cell(server, c.column) << output();
        EXPECT_TRUE(wait_until([&] { return server.row_count("cobjs") == 0; }, 90000)) << output();
        phone->join();
        EXPECT_TRUE(phone->passed()) << phone->output << read_whole(log);
    }
}
