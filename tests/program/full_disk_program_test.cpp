// The started program on a small tmpfs that fills up (mounted in a mount
// namespace of this test's own where it can make one, else in its scratch
// folder). While the disk is full, REST writes answer a failure that names
// "No space left on device" and the log does too; once the space returns,
// the keep-alive job writes what was kept, so that after an orderly stop
// and a start the changes and the records of the calls made meanwhile are
// there, and no index file of the call records is shorter than before.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

namespace {

class full_disk_program : public sipp_road_test {
protected:
    void TearDown() override
    {
        server.reset();
        if (mounted)
            umount2("disk", MNT_DETACH);
        sipp_road_test::TearDown();
    }
    // A tmpfs of 16 MiB at "disk"; false when none could be mounted.
    bool mount_small_disk()
    {
        // A namespace of its own keeps the mount out of every other
        // process's view; a process with threads cannot make one, and the
        // scratch folder then holds the mount until TearDown.
        if (unshare(CLONE_NEWNS) == 0)
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        mkdir("disk", 0700);
        mounted = mount("tmpfs", "disk", "tmpfs", 0, "size=16m,mode=0700") == 0;
        return mounted;
    }
    void start_program()
    {
        server = std::make_unique<served_pbx>([] {});
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", "disk", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        const int port = http_port;
        ASSERT_TRUE(wait_until([&] { return rest_curl(port, {.path = "rest/system/config"}) != "000"; }, 60000))
            << read_whole("output.txt");
    }
    // One call from 40 to 41, answered and hung up.
    void call_once(const std::string& name)
    {
        const int caller_port = free_udp_port(), callee_port = free_udp_port();
        register_phone("40", caller_port);
        register_phone("41", callee_port);
        auto callee = std::make_unique<sipp_run>(
            "sipp -sf " + sipp_data + "phone_answer.xml -m 1 -t u1 -i 127.0.0.1 -p " + std::to_string(callee_port) +
            " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) + " -recv_timeout 60000 -timeout 120s -nostdin");
        ASSERT_TRUE(wait_until([&] { return udp_port_taken(callee_port); }, 60000)) << callee->output;
        const std::string log = name + ".log";
        auto caller = std::make_unique<sipp_run>(
            "sipp 127.0.0.1:" + std::to_string(sip_port) + " -sf " + sipp_data +
            "quick_call_uac.xml -s 41 -key from 40 -au 40 -ap secret-40 -auth_uri 41@example.com -m 1 -t u1 -i "
            "127.0.0.1 -p " + std::to_string(caller_port) + " -mi 127.0.0.1 -mp " + std::to_string(free_udp_port()) +
            " -recv_timeout 30000 -timeout 120s -nostdin -trace_logs -log_file " + log);
        caller->join();
        callee->join();
        ASSERT_NE(read_whole(log).find("connected"), std::string::npos) << caller->output << read_whole(log);
        ASSERT_TRUE(wait_until([&] { return server->row_count("legs") == 0; }, 60000));
    }
    std::string post(const std::string& path, const std::string& body)
    {
        return rest_curl(http_port, {.credentials = "admin:", .method = "POST", .path = path, .body = body});
    }
    // The sizes of the call records' index files (next row numbers and
    // index buckets).
    std::map<std::string, long> index_sizes()
    {
        std::map<std::string, long> sizes;
        for (const char* table : {"cdr", "cdre", "cdri", "cdrt"}) {
            const std::string folder = std::string("disk/") + table;
            for (const std::string& name : {std::string("/index.txt"), std::string("/index/0.bin")}) {
                struct stat st;
                if (stat((folder + name).c_str(), &st) == 0)
                    sizes[folder + name] = long(st.st_size);
            }
        }
        return sizes;
    }

    std::unique_ptr<served_pbx> server;
    int http_port = 0;
    bool mounted = false;
};

TEST_F(full_disk_program, changes_and_call_records_reach_the_disk_once_it_has_room)
{
    if (HasFatalFailure() || IsSkipped())
        return;
    ASSERT_TRUE(mount_small_disk()) << "a tmpfs could not be mounted (the tests run as root)";
    http_port = free_tcp_port();
    ASSERT_EQ(chdir("disk"), 0);
    const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
    write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) + "</ip_http_port>");
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_GT(domain, 0);
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_NO_FATAL_FAILURE(call_once("before"));
    ASSERT_EQ(server->records("cdr").size(), 1u);
    // A new record's index records may wait for later ones in memory: the
    // orderly stop writes them, so that the index files stand before the
    // disk fills.
    ASSERT_EQ(server->stop_with(SIGTERM, 120000), 0);
    ASSERT_NO_FATAL_FAILURE(start_program());
    const std::map<std::string, long> before = index_sizes();
    ASSERT_FALSE(before.empty());

    // Full: fillers take every block left, again before each step (the
    // program frees a block now and then, a deleted row's file for one).
    int fillers = 0;
    auto fill = [&] {
        for (int round = 0; round < 50; round++) {
            const std::string name = "disk/filler" + std::to_string(fillers++);
            run_command("dd if=/dev/zero of=" + name + " bs=4096 >/dev/null 2>&1; echo");
            if (run_command("df --output=avail disk | tail -n 1 | tr -d ' '") == "0\n")
                return;
        }
        ADD_FAILURE() << "the disk does not fill: " << run_command("df disk");
    };
    struct change {
        const char* path;
        const char* body;
    } changes[] = {
        {"rest/domain/example.com/addacc", "{\"type\":\"extensions\",\"account_ext\":\"42\",\"password\":\"Pass-42-x\"}"},
        {"rest/domain/example.com/config", "{\"max_hunts\":\"7\"}"},
        {"rest/domain/example.com/user_settings/40", "{\"department\":\"full disk\"}"},
        {"rest/system/config", "{\"sys_name\":\"full disk\"}"},
    };
    // Each write is answered as failed, with the reason, or (when the
    // program freed a block meanwhile and the row went in after all) as
    // done; either way the change is on disk after the restart below.
    int refused = 0;
    for (const change& c : changes) {
        SCOPED_TRACE(c.path);
        fill();
        const std::string status = post(c.path, c.body);
        if (status == "507") {
            refused++;
            EXPECT_NE(rest_answer().find("No space left on device"), std::string::npos) << rest_answer();
        } else {
            EXPECT_EQ(status, "200") << rest_answer();
        }
    }
    EXPECT_GE(refused, 1);
    fill();
    ASSERT_NO_FATAL_FAILURE(call_once("meanwhile"));
    EXPECT_TRUE(served_pbx::output_has("No space left on device", 10000));
    EXPECT_TRUE(served_pbx::output_has("keeping it for the next save: No space left on device", 10000));

    // Room again: the keep-alive job (every 15 seconds) writes what waited.
    run_command("rm -f disk/filler*");
    EXPECT_TRUE(served_pbx::output_has("rows of table users that were kept for a later save", 60000))
        << read_whole("output.txt");
    EXPECT_TRUE(wait_until([&] { return read_whole("output.txt").find("rows of table cdr that were kept") !=
                                        std::string::npos; }, 60000));
    EXPECT_TRUE(served_pbx::output_has("Saved the settings to pbx.xml that were kept for a later save", 60000));
    ASSERT_EQ(server->stop_with(SIGTERM, 120000), 0);
    const std::string first_run = read_whole("output.txt");
    const std::map<std::string, long> after = index_sizes();
    for (const auto& [file, size] : before) {
        ASSERT_TRUE(after.count(file)) << file << " is gone";
        EXPECT_GE(after.at(file), size) << file;
    }

    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_EQ(server->records("cdr").size(), 2u) << first_run.substr(0, 3000);
    bool found_42 = false;
    for (auto& a : server->records("user_alias"))
        found_42 = found_42 || a["name"] == "42";
    EXPECT_TRUE(found_42) << "the account answered as failed was kept and written later";
    bool department = false;
    for (auto& u : server->records("users"))
        department = department || u["department"] == "full disk";
    EXPECT_TRUE(department);
    bool hunts = false;
    for (auto& d : server->records("domains"))
        hunts = hunts || d["max_hunts"] == "7";
    EXPECT_TRUE(hunts);
    EXPECT_NE(read_whole("disk/pbx.xml").find("<sys_name>full disk</sys_name>"), std::string::npos)
        << "the settings answered as failed were kept and written later";
}

}  // namespace
