#include <sched.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "program_runner.h"
#include "system/media_affinity.h"
#include "system/registry.h"
#include "system_fixture.h"

using media_affinity = system_test;

TEST(media_affinity_mask, read_from_the_setting)
{
    EXPECT_EQ(media_affinity_mask(str("")), 1u);
    EXPECT_EQ(media_affinity_mask(str("6")), 6u);
    EXPECT_EQ(media_affinity_mask(str("abc")), 1u);
    EXPECT_EQ(media_affinity_mask(str("4294967295")), 0xFFFFFFFFu);
    EXPECT_EQ(media_affinity_mask(str("2147483648")), 0x80000000u);
    EXPECT_EQ(media_affinity_mask(str(" 3 ")), 3u);
}

namespace {

// The mask applied in a thread of its own, and the processors it got.
cpu_set_t affinity_in_thread()
{
    cpu_set_t got;
    CPU_ZERO(&got);
    std::thread t([&got] {
        set_media_thread_affinity();
        sched_getaffinity(0, sizeof got, &got);
    });
    t.join();
    return got;
}

}  // namespace

TEST_F(media_affinity, applied_to_the_calling_thread)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);

    // Without a mask (empty or not a number): one processor, the first of
    // those the thread was given, wherever that is.
    int first = 0;
    while (!CPU_ISSET(first, &allowed))
        first++;
    EXPECT_EQ(first_inherited_processor(), first);
    cpu_set_t got;
    for (const char* unset : {"", "abc"}) {
        SCOPED_TRACE(unset);
        clear_log();
        ctrl_write_registry(setting::affinity_mask, str(unset), false);
        got = affinity_in_thread();
        EXPECT_EQ(CPU_COUNT(&got), 1);
        EXPECT_TRUE(CPU_ISSET(first, &got));
        // (The log folds a repeat of its last line.)
        if (first < 63 && *unset == 0) {
            EXPECT_TRUE(log_contains(std::string("Set process affinity to ") + std::to_string(1ull << first)));
        }
    }

    if (CPU_ISSET(1, &allowed) && CPU_ISSET(2, &allowed)) {
        ctrl_write_registry(setting::affinity_mask, str("6"), false);
        got = affinity_in_thread();
        EXPECT_EQ(CPU_COUNT(&got), 2);
        EXPECT_TRUE(CPU_ISSET(1, &got) && CPU_ISSET(2, &got));
    }

    // Processor 31 alone: refused on a smaller machine, and the thread keeps
    // the processors it had.
    if (!CPU_ISSET(31, &allowed)) {
        clear_log();
        ctrl_write_registry(setting::affinity_mask, str("2147483648"), false);
        got = affinity_in_thread();
        EXPECT_TRUE(CPU_EQUAL(&got, &allowed));
        EXPECT_TRUE(log_contains("Set process affinity to 2147483648 failed"));
    }
    EXPECT_TRUE(CPU_COUNT(&allowed) > 0);
    ctrl_write_registry(setting::affinity_mask, str(""), false);
}

namespace {

// The processors the named thread of the process may run on, as
// /proc/<pid>/task/<tid>/status lists them ("2", "0-3"); "" while no
// thread has the name.
std::string thread_processors(pid_t pid, const std::string& name)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> tids;
    if (DIR* d = opendir(tasks.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                tids.push_back(e->d_name);
        closedir(d);
    }
    std::string found;
    for (const std::string& tid : tids) {
        std::ifstream comm(tasks + "/" + tid + "/comm");
        std::string thread_name;
        if (!std::getline(comm, thread_name) || thread_name != name)
            continue;
        std::ifstream status(tasks + "/" + tid + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Cpus_allowed_list:", 0) == 0)
                found = line.substr(line.find_first_not_of(" \t", 18));
    }
    return found;
}

}  // namespace

// The program started as "taskset -c 2-3" starts it (its processors set
// before the start): without a mask its RTP thread runs on processor 2,
// the first of those it was given, not on processor 0 outside them; an
// explicit mask is applied as it stands.
TEST_F(media_affinity, the_started_program_keeps_its_rtp_thread_among_the_processors_it_was_given)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 4 || !CPU_ISSET(2, &allowed) || !CPU_ISSET(3, &allowed))
        GTEST_SKIP() << "needs processors 2 and 3 among at least 4 available, has " << CPU_COUNT(&allowed);
    struct row {
        const char* mask;
        const char* processors;
    } rows[] = {{"", "2"}, {"8", "3"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mask);
        std::string settings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
        for (const char* closed : {"ip_http_port", "ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port",
                                   "ip_sip_tls_port", "ip_snmp_port", "ip_syslog_port"})
            settings += "<" + std::string(closed) + "></" + closed + ">";
        settings += "<ip_sip_udp_port>127.0.0.1:" + std::to_string(free_udp_port()) +
                    "</ip_sip_udp_port><ip_dhcp_monitor>0</ip_dhcp_monitor><affinity_mask>" + r.mask +
                    "</affinity_mask></pbx-config>";
        write_whole("pbx.xml", settings);
        // What taskset does before it starts the program: the starting
        // thread's processors, which the program inherits.
        cpu_set_t two_three;
        CPU_ZERO(&two_three);
        CPU_SET(2, &two_three);
        CPU_SET(3, &two_three);
        ASSERT_EQ(sched_setaffinity(0, sizeof two_three, &two_three), 0);
        // The first start's tables stay for the second, whose settings
        // file is written anew.
        const pid_t pid = spawn_program({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"});
        sched_setaffinity(0, sizeof allowed, &allowed);
        EXPECT_TRUE(program_output_has("Set process affinity to", 60000)) << read_whole("output.txt");
        std::string processors;
        EXPECT_TRUE(wait_until([&] { return (processors = thread_processors(pid, "pbx-rtp")) == r.processors; },
                               60000))
            << processors << "\n" << read_whole("output.txt");
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}
