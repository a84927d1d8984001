// The clean-up before a restore and the backup's size limit, on the test's
// own folder.
#include <list>
#include <string>

#include "core/log.h"
#include "system/config_backup.h"
#include "system/registry.h"
#include "system/system_fixture.h"
#include "system/tar_reader.h"
#include "system/tar_writer.h"
#include "system/threads.h"

namespace {

class config_backup_test : public system_test {};

TEST_F(config_backup_test, clean_up_keeps_prompts_folders_and_linked_trees)
{
    ASSERT_EQ(run_command("mkdir -p users recordings/sub audio_en/x audio_kept && ln -s ../audio_kept recordings/link "
                          "&& echo made"),
              "made\n");
    struct file_case {
        const char* path;
        bool kept;
    } cases[] = {
        {"pbx.xml", false},          {"users/1.xml", false},          {"users/index.txt", false},
        {"users/notes.txt", true},   {"recordings/sub/m.wav", false}, {"recordings/m.mp3", true},
        {"audio_en/hello.wav", true}, {"audio_en/x/index.txt", true}, {"audio_kept/o.wav", true},
    };
    for (const file_case& c : cases)
        write_whole(c.path, "data");
    clean_working_directory(str("."));
    for (const file_case& c : cases)
        EXPECT_EQ(path_exists(c.path), c.kept) << c.path;
    EXPECT_TRUE(path_exists("users")) << "folders stay";

    remove_tree_files(str("recordings"));
    EXPECT_FALSE(path_exists("recordings/m.mp3"));
    EXPECT_TRUE(path_exists("recordings/sub"));
    EXPECT_TRUE(path_exists("audio_kept/o.wav")) << "a linked folder is not followed";
}

// A backup is whole or refused: a member over max_tar or one whose name
// the header cannot hold fails the whole backup with the reason, never a
// shorter archive or an empty one.
TEST_F(config_backup_test, a_backup_holds_every_member_or_is_refused_with_the_reason)
{
    ASSERT_EQ(run_command("mkdir -p users recordings && echo made"), "made\n");
    write_whole("pbx.xml", "<pbx-config/>");
    write_whole("users/1.xml", "<row/>");
    write_whole("recordings/big.wav", std::string(10000, 'w'));
    auto backup = [](const std::string& limit, std::list<str>& body, str& problem) {
        ctrl_run_mutex.lock("config_backup_test", 1);
        ctrl_write_registry(setting::max_tar, str(limit.c_str()), false);
        const bool whole = build_config_backup(body, problem);
        ctrl_run_mutex.unlock("config_backup_test", 2);
        return whole;
    };
    // The whole archive's size, as the limit 0 (none) gives it.
    std::list<str> full;
    str none;
    ASSERT_TRUE(backup("0", full, none));
    const int size = tar_join(full).length();
    ASSERT_GT(size, 10000 + 1024);
    struct limit_case {
        std::string limit;
        bool whole;
    } cases[] = {
        {"2097152", true},
        {std::to_string(size), true},
        // The members fit but the archive's end would pass the limit.
        {std::to_string(size - 1), false},
        // The recording does not fit.
        {"30000", false},
        {"2000", false},
    };
    for (const limit_case& c : cases) {
        clear_log();
        std::list<str> body{str("old")};
        str problem("old");
        const bool whole = backup(c.limit, body, problem);
        EXPECT_EQ(whole, c.whole) << c.limit;
        if (!whole) {
            const std::string expected = "The backup needs " + std::to_string(size) +
                                         " bytes, more than max_tar allows (" + c.limit +
                                         " bytes); raise max_tar and download it again";
            EXPECT_TRUE(body.empty()) << c.limit;
            EXPECT_EQ(to_std(problem), expected) << c.limit;
            EXPECT_TRUE(log_contains("Configuration: Backup refused: " + expected)) << c.limit;
            continue;
        }
        EXPECT_TRUE(problem.is_empty());
        const str archive = tar_join(body);
        EXPECT_EQ(archive.length(), size);
        EXPECT_EQ(to_std(tar_entry_name(archive)), "pbx.xml");
        EXPECT_EQ(to_std(tar_entry_name(archive.substr_from(1024))), "accesslist/");
        write_whole("backup.tar", to_std(archive));
        const std::string list = run_command("tar -tf backup.tar");
        EXPECT_NE(list.find("users/1.xml\n"), std::string::npos) << c.limit;
        EXPECT_NE(list.find("recordings/big.wav\n"), std::string::npos) << c.limit << list;
    }

    // A name the header cannot hold (over 98 bytes) fails it too, whatever
    // the limit.
    const std::string long_name = "recordings/" + std::string(90, 'n') + ".wav";
    write_whole(long_name, "RIFF");
    ctrl_run_mutex.lock("config_backup_test", 3);
    ctrl_write_registry(setting::max_tar, str("0"), false);
    std::list<str> body;
    str problem;
    EXPECT_FALSE(build_config_backup(body, problem));
    ctrl_run_mutex.unlock("config_backup_test", 4);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(to_std(problem), "The backup cannot hold " + long_name + " (1 members left out)");
}

} // namespace
