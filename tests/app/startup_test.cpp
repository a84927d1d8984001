#include <unistd.h>

#include <string>
#include <vector>

#include "app/startup.h"
#include "system/resource_usage.h"
#include "system/settings_file.h"
#include "system/system_fixture.h"

using startup_options = system_test;

namespace {

void reset_start_state()
{
    settings_file_path = str("pbx.xml");
    server_dir = str();
    daemon_mode = true;
    corruption_check = true;
    startup_use_ipv4 = true;
    startup_use_ipv6 = true;
    profiling_threshold = 1000;
    core_dumps = false;
    key_log_destination = str();
    usage_memory_threshold = 0;
    usage_time_threshold = 0;
    usage_write_location = false;
}

parse_outcome parse(std::vector<std::string> arguments, command_line& options, str& bad)
{
    reset_start_state();
    arguments.insert(arguments.begin(), "pbx");
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    options = command_line();
    bad = str();
    return parse_command_line(int(arguments.size()), argv.data(), options, bad);
}

}  // namespace

TEST_F(startup_options, values_and_flags)
{
    command_line options;
    str bad;
    ASSERT_EQ(parse({"--http-port", "8080", "--https-port", "x", "--ldap-port", "389", "--log", "7",
                     "--config", "conf.xml", "--pidfile", "pbx.pid", "--key-log-address", "[::1]:9999",
                     "--log-memory", "2", "--log-time", "50", "--log-location", "TRUE", "--serverdir", "/srv/a",
                     "--no-daemon", "--respawn", "--flash", "--core", "--ipv4", "false", "--ipv6", "TRUE",
                     "--profiling-threshold", "40", "--show-dict", "--ignore-corrupt", "--"},
                    options, bad),
              parse_ok);
    EXPECT_EQ(options.http_port, "8080");
    EXPECT_EQ(options.https_port, "");
    EXPECT_EQ(options.ldap_port, "389");
    EXPECT_EQ(options.log_level, 7);
    EXPECT_EQ(options.pid_file, "pbx.pid");
    EXPECT_TRUE(options.respawn);
    EXPECT_TRUE(options.show_dictionary);
    EXPECT_EQ(settings_file_path, "conf.xml");
    EXPECT_EQ(key_log_destination, "[::1]:9999");
    EXPECT_EQ(usage_memory_threshold, 2048);
    EXPECT_EQ(usage_time_threshold, 50);
    EXPECT_TRUE(usage_write_location);
    EXPECT_EQ(server_dir, "/srv/a/");
    EXPECT_FALSE(daemon_mode);
    EXPECT_TRUE(core_dumps);
    EXPECT_FALSE(startup_use_ipv4);
    EXPECT_TRUE(startup_use_ipv6);
    EXPECT_EQ(profiling_threshold, 40);
    EXPECT_FALSE(corruption_check);
    reset_start_state();
}

TEST_F(startup_options, edge_cases)
{
    struct parse_case {
        std::vector<std::string> arguments;
        parse_outcome outcome;
        const char* bad;
    };
    const parse_case cases[] = {
        {{"--http-port"}, parse_error, "--http-port"},
        {{"--no-daemon", "--pidfile"}, parse_error, "--pidfile"},
        {{"--bogus"}, parse_error, "--bogus"},
        {{"--http-port=80"}, parse_error, "--http-port=80"},
        // A port option is read as the port settings are: a value that is
        // neither a port nor address:port is refused, never cut to a number.
        {{"--http-port", "127.0.0.1:99999"}, parse_error, "127.0.0.1:99999"},
        {{"--https-port", "127.0.0.1"}, parse_error, "127.0.0.1"},
        {{"--ldap-port", "8080abc"}, parse_error, "8080abc"},
        {{"--http-port", "::1:8080"}, parse_error, "::1:8080"},
        {{"--NO-DAEMON"}, parse_error, "--NO-DAEMON"},
        {{"--version", "--bogus"}, parse_version, ""},
        {{"--flash"}, parse_ok, ""},
        {{}, parse_ok, ""},
    };
    for (const parse_case& c : cases) {
        command_line options;
        str bad;
        EXPECT_EQ(parse(c.arguments, options, bad), c.outcome) << (c.arguments.empty() ? "" : c.arguments[0]);
        EXPECT_EQ(bad, c.bad);
    }

    command_line options;
    str bad;
    parse({"--serverdir", "/srv/b/", "--ipv6", "yes"}, options, bad);
    EXPECT_EQ(server_dir, "/srv/b/");
    EXPECT_FALSE(startup_use_ipv6);
    parse({"--serverdir", ""}, options, bad);
    EXPECT_EQ(server_dir, "/");
    parse({"--http-port", "0", "--https-port", "abc", "--log", "-3"}, options, bad);
    EXPECT_EQ(options.http_port, "");
    EXPECT_EQ(options.https_port, "");
    EXPECT_EQ(options.log_level, -3);
    command_line addresses;
    EXPECT_EQ(parse({"--http-port", "127.0.0.1:22080", "--https-port", "[::1]:22443", "--ldap-port", "2389 127.0.0.1:2390"},
                    addresses, bad),
              parse_ok);
    EXPECT_EQ(addresses.http_port, "127.0.0.1:22080");
    EXPECT_EQ(addresses.https_port, "[::1]:22443");
    EXPECT_EQ(addresses.ldap_port, "2389 127.0.0.1:2390");
    reset_start_state();
}

TEST_F(startup_options, dir_changes_the_working_directory_at_once)
{
    ASSERT_EQ(mkdir("sub", 0700), 0);
    command_line options;
    str bad;
    EXPECT_EQ(parse({"--dir", "sub"}, options, bad), parse_ok);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir + "/sub");
    // A folder that cannot be entered changes nothing.
    EXPECT_EQ(parse({"--dir", "missing"}, options, bad), parse_ok);
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), dir + "/sub");
    reset_start_state();
}

TEST(respawn, child_arguments)
{
    std::vector<std::string> args = {"/usr/bin/pbx", "--respawn", "--dir", "x", "--no-daemon", "--log", "5"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    std::vector<str> out = respawn_arguments(int(argv.size()), argv.data());
    std::vector<std::string> got;
    for (const str& s : out)
        got.push_back(to_std(s));
    EXPECT_EQ(got, (std::vector<std::string>{"/usr/bin/pbx", "--dir", "x", "--log", "5", "--no-daemon"}));
}
