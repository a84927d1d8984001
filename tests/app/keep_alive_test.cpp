// The reboot file, the requested exit and restart, and the keep-alive job's
// re-arming. The machine restart is replaced: no test reaches reboot(2).
#include <string>
#include <vector>

#include "app/keep_alive.h"
#include "core/clock.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/queue_row_saves.h"
#include "pbx/srvflag/service_flags.h"
#include "services/software_update.h"
#include "system/program_runner.h"
#include "system/smtp_peer.h"
#include "support/event_mails.h"
#include "system/platform.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

int restarts = 0;
int fake_restart()
{
    restarts++;
    return -1;
}
std::vector<int> sleeps;
void no_sleep(int seconds)
{
    sleeps.push_back(seconds);
}

// The reboot check as the keep-alive job runs it, with the control lock.
void check()
{
    ctrl_run_mutex.lock("keep_alive_test", 10);
    check_reboot();
    ctrl_run_mutex.unlock("keep_alive_test", 11);
}

class keep_alive_test : public system_test {
protected:
    void SetUp() override
    {
        system_test::SetUp();
        set_machine_restart_function(fake_restart);
        set_reboot_sleep(no_sleep);
        restarts = 0;
        sleeps.clear();
        table_by_name(str("legs"))->clear();
    }
    void TearDown() override
    {
        set_reboot_sleep(nullptr);
        table_by_name(str("legs"))->clear();
        system_test::TearDown();
    }
};

TEST_F(keep_alive_test, crash_report_names_the_location_and_deletes_the_file)
{
    write_whole("reboot.txt", "{\"reason\":\"crash\",\"location\":\"TCP loop\"}");
    ctrl_run_mutex.lock("keep_alive_test", 1);
    route_event_mails();
    ctrl_run_mutex.unlock("keep_alive_test", 2);
    send_start_report(str("127.0.0.1 ::1"));
    EXPECT_FALSE(path_exists("reboot.txt"));
    bool found = false;
    for (const std::string& mail : event_mails())
        if (mail.find("\"PBX Start\": PBX system has been started with version ") == 0 &&
            mail.find("reason crash.\r\nLocation: TCP loop") != std::string::npos)
            found = true;
    EXPECT_TRUE(found) << ::testing::PrintToString(event_mails());
    ctrl_run_mutex.lock("keep_alive_test", 3);
    unroute_event_mails();
    ctrl_run_mutex.unlock("keep_alive_test", 4);
}

// The real program reports why its predecessor ended and deletes the file.
TEST_F(keep_alive_test, the_program_reports_a_crash_at_start)
{
    write_whole("reboot.txt", "{\"reason\":\"crash\",\"location\":\"TCP loop\"}");
    // The start notice goes to the system's notification list, delivered by
    // a real mail server.
    smtp_peer mail("start-mail", "");
    ASSERT_FALSE(mail.port.empty());
    write_whole("pbx.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config><email_from>pbx@test.invalid"
                           "</email_from><email_list_performance>ops@test.invalid</email_list_performance>"
                           "<email_smtp>" + mail.server() + "</email_smtp></pbx-config>");
    const char* notice = "Sent email to <ops@test.invalid>";
    EXPECT_EQ(run_program({"--no-daemon", "--dir", ".", "--log", "9"}, 90000, notice), -1);
    std::string output = read_whole("output.txt");
    EXPECT_NE(output.find(notice), std::string::npos) << output;
    const std::string message = mail.message_to("ops@test.invalid");
    EXPECT_NE(message.find("Subject:PBX Start\r\n"), std::string::npos) << mail.record();
    EXPECT_EQ(mail.decoded_body_to("ops@test.invalid").rfind("PBX system has been started with version ", 0), 0u)
        << message;
    EXPECT_FALSE(path_exists("reboot.txt"));
}

TEST_F(keep_alive_test, missing_or_broken_files)
{
    struct file_case {
        const char* content;   // nullptr: no file
        const char* reason;
        const char* location;
    } cases[] = {{nullptr, "unknown", ""}, {"", "unknown", ""}, {"not json", "", ""}, {"{\"reason\":\"exit\"}", "exit", ""}};
    for (const file_case& c : cases) {
        if (c.content)
            write_whole("reboot.txt", c.content);
        str reason, location;
        read_reboot_file(reason, location);
        EXPECT_EQ(to_std(reason), c.reason) << (c.content ? c.content : "none");
        EXPECT_EQ(to_std(location), c.location);
        EXPECT_FALSE(path_exists("reboot.txt"));
    }
}

TEST_F(keep_alive_test, requested_exit_waits_for_the_last_leg)
{
    ctrl_write_registry(setting::reboot_event, str("next"), false);
    ctrl_write_registry(setting::reboot_action, str("exit"), false);
    table* legs = table_by_name(str("legs"));
    legs->set(legs->new_row(false), str("domain"), str("1"), save::later);
    check();   // a call leg exists: nothing happens
    EXPECT_EQ(to_std(ctrl_read_registry(setting::reboot_event)), "next");
    EXPECT_FALSE(path_exists("reboot.txt"));
    legs->clear();
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_whole("reboot.txt"), "{\"reason\":\"exit\"}");
}

// A change that waits for a later write (here a queue's order of service,
// which a timer saves a second later) reaches its file before either exit
// that the process takes by itself.
TEST_F(keep_alive_test, requested_exits_write_what_waits_first)
{
    declare_tables();
    ctrl_run_mutex.lock("keep_alive_test", 12);
    const int queue = tbl_acds.new_row(false);
    tbl_acds.set(queue, col::acds::display, str("Sales"), save::now);
    ctrl_run_mutex.unlock("keep_alive_test", 13);
    ctrl_write_registry(setting::reboot_action, str("exit"), false);
    for (const char* event : {"next", "update"}) {
        SCOPED_TRACE(event);
        const std::string usage = std::string("waiting-usage-") + event;
        ctrl_run_mutex.lock("keep_alive_test", 14);
        acd_set_queue_stat(queue, col::acds::usage, str(usage.c_str()));
        ctrl_run_mutex.unlock("keep_alive_test", 15);
        ASSERT_TRUE(tbl_acds.is_dirty(queue));
        ctrl_write_registry(setting::reboot_event, str(event), false);
        software_update_state.finished = software_update_state.success = true;
        EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
        EXPECT_NE(run_command("grep -rl -- '" + usage + "' acds").find(".xml"), std::string::npos)
            << run_command("ls -R");
    }
    software_update_state = software_update_progress();
}

TEST_F(keep_alive_test, requested_reboot_goes_through_the_platform_function)
{
    ctrl_write_registry(setting::reboot_event, str("next"), false);
    ctrl_write_registry(setting::reboot_action, str(""), false);
    check();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(read_whole("reboot.txt"), "{\"reason\":\"reboot\"}");
    EXPECT_EQ(to_std(ctrl_read_registry(setting::reboot_event)), "");
    EXPECT_TRUE(log_contains("Automatic reboot"));
    EXPECT_TRUE(log_contains("The PBX will be rebooted in 10 seconds..."));
    EXPECT_TRUE(log_contains("Writing all the unsaved data to the disk...."));
    // The failed restart is followed by a pause; the request is used up.
    EXPECT_EQ(sleeps, (std::vector<int>{10, 10, 60}));
    // Another value, or an update that has not succeeded, does nothing;
    // values are compared exactly.
    for (const char* value : {"update", "later", "wait", "Next", "next ", " next"}) {
        ctrl_write_registry(setting::reboot_event, str(value), false);
        check();
        EXPECT_EQ(to_std(ctrl_read_registry(setting::reboot_event)), value);
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(sleeps.size(), 3u);
}

// The delay runs to the next wall-clock second that is a multiple of 15,
// never 0: a job run on such a second waits the whole 15.
TEST_F(keep_alive_test, the_job_rearms_itself_on_a_multiple_of_fifteen_seconds)
{
    struct {
        uint64_t wall_ms;
        int delay;
    } cases[] = {{1699999995000, 15}, {1699999995999, 15}, {1699999996000, 14}, {1700000009999, 1},
                 {1700000010000, 15}, {0, 15}};
    for (const auto& c : cases)
        EXPECT_EQ(service_flag_delay(time_ms(c.wall_ms)), c.delay) << c.wall_ms;

    // The job itself: its timer falls due, on the wall clock, in the second
    // that begins at the first multiple of 15 after the run, no later than
    // the fraction of a second the run began in. A run across such a second
    // leaves two answers right, and is tried again.
    for (int attempt = 0; attempt < 5; attempt++) {
        const time_ms before = time_ms::now();
        ctrl_run_mutex.lock("test", 1);
        keep_alive_job();
        ctrl_run_mutex.unlock("test", 2);
        ASSERT_TRUE(keep_alive_timer.is_armed());
        const int64_t left_ms = keep_alive_timer.ms_left();
        const time_ms after = time_ms::now();
        keep_alive_timer.clear();
        if (before.seconds() / 15 != after.seconds() / 15)
            continue;
        const uint64_t boundary_ms = (before.seconds() / 15 + 1) * 15 * 1000;
        const int64_t due_ms = int64_t(after.value) + left_ms;
        // Rounding of the two readings: a few milliseconds either way.
        EXPECT_GE(due_ms, int64_t(boundary_ms) - 5) << before.value << " " << after.value << " " << left_ms;
        EXPECT_LE(due_ms, int64_t(boundary_ms) + 1000 + int64_t(after.value - before.value) + 5)
            << before.value << " " << after.value << " " << left_ms;
        return;
    }
    FAIL() << "every run crossed a multiple of 15 seconds";
}

}  // namespace
