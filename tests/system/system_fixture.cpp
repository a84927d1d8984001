#include "system_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/random.h"
#include "db/schema.h"
#include "system/registry.h"
#include "system/settings_file.h"
#include "system/threads.h"
#include "support/sanitizer_reports.h"
#include "support/test_ports.h"

void system_test::SetUp()
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_dir = cwd;
    char templ[] = "/tmp/pbx_system_test_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    settings_file_path = str("pbx.xml");
    registry_assign_defaults();
    logging_active = true;
    for (int f = 0; f < log_facility_count; f++)
        set_log_level(f, str("9"));
    set_log_length(100000);
    set_log_duration(str());
    clear_log();
}

void system_test::TearDown()
{
    // What the programs the test started reported (sanitised builds).
    const std::string reports = take_sanitizer_reports(dir);
    EXPECT_TRUE(reports.empty()) << "sanitizer reports of a started program:\n" << reports;
    set_random_source(nullptr);
    // The rows the test made stay in memory after its folder is gone: the
    // next test of the binary would find its domains and accounts there and
    // have them refused as existing. Emptied here, in the folder that goes,
    // since emptying writes the tables' files and a test's fresh folder
    // holds none.
    ctrl_run_mutex.lock("system_test", 1);
    clear_all_tables();
    ctrl_run_mutex.unlock("system_test", 2);
    clear_log();
    log_writer_queue.clear();
    logging_active = false;
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

std::vector<std::string> log_texts()
{
    std::vector<std::string> out;
    for (const log_entry& e : global_log.records)
        out.push_back(to_std(e.text));
    return out;
}

bool log_contains(const std::string& text)
{
    for (const std::string& t : log_texts())
        if (t == text)
            return true;
    return false;
}

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_whole(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool path_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void declare_tables()
{
    static bool declared = false;
    if (!declared)
        init_tables();
    declared = true;
}

std::string run_command(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(with_sipp_control_port(command).c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}
