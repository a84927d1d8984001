#include "system/key_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class key_log_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/pbx_key_logXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
        ASSERT_EQ(chdir(pattern), 0);
        ctrl_run_mutex.lock("key_log_test", 1);
    }
    void TearDown() override
    {
        ctrl_write_registry(setting::key_log_file, str(), false);
        ctrl_run_mutex.unlock("key_log_test", 2);
        ASSERT_EQ(chdir(old_dir), 0);
        std::filesystem::remove_all(folder);
    }
    std::string folder;
    char old_dir[4096];
};

} // namespace

TEST_F(key_log_test, the_file_starts_with_its_header_and_is_private)
{
    EXPECT_TRUE(start_key_log_file()); // none configured: nothing written
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    {
        std::ofstream old("keys.txt");
        old << "CLIENT_RANDOM old\n";
    }
    ctrl_write_registry(setting::key_log_file, "keys.txt", false);
    ASSERT_TRUE(start_key_log_file());
    EXPECT_EQ(read_all("keys.txt"), "#Automatically generated SSL/TLS log file\n");
    struct stat info;
    ASSERT_EQ(stat("keys.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ctrl_write_registry(setting::key_log_file, "logs/tls/keys.txt", false);
    ASSERT_TRUE(start_key_log_file());
    EXPECT_EQ(read_all("logs/tls/keys.txt"), "#Automatically generated SSL/TLS log file\n");
}

TEST_F(key_log_test, names_outside_the_folder_and_links_are_refused)
{
    std::string outside = folder + "-outside";
    std::filesystem::create_directory(outside);
    ASSERT_EQ(symlink((outside + "/target.txt").c_str(), "link.txt"), 0);
    ASSERT_EQ(symlink(outside.c_str(), "linkdir"), 0);
    const char* refused[] = {"link.txt", "linkdir/keys.txt", "../keys.txt", "/tmp/keys.txt", "a/../../keys.txt"};
    for (const char* name : refused) {
        ctrl_write_registry(setting::key_log_file, name, false);
        EXPECT_FALSE(start_key_log_file()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(outside + "/target.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside + "/keys.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink("link.txt"));
    std::filesystem::remove_all(outside);
}

TEST(key_log, only_loopback_addresses_receive_key_material)
{
    struct {
        str address;
        bool allowed;
    } cases[] = {
        {str("\x7f\x00\x00\x01", 4), true},
        {str("\x7f\x01\x02\x03", 4), true},
        {str("\xc0\xa8\x01\x02", 4), false},
        {str("\x00\x00\x00\x00", 4), false},
        {str(std::string(15, '\0').append("\x01").c_str(), 16), true},
        {str('\0', 16), false},
        {str(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_log_address_allowed(c.address), c.allowed) << c.address.length();
}
