// The clean-up before a restore and the backup's size limit, on the test's
// own folder.
#include <list>
#include <string>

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

TEST_F(config_backup_test, limit_leaves_out_members_or_the_whole_archive)
{
    ASSERT_EQ(run_command("mkdir -p users recordings && echo made"), "made\n");
    write_whole("pbx.xml", "<pbx-config/>");
    write_whole("users/1.xml", "<row/>");
    write_whole("recordings/big.wav", std::string(10000, 'w'));
    struct limit_case {
        const char* limit;
        bool empty;
        bool has_recording;
    } cases[] = {{"0", false, true}, {"2097152", false, true}, {"30000", false, false}, {"2000", true, false}};
    for (const limit_case& c : cases) {
        ctrl_run_mutex.lock("config_backup_test", 1);
        ctrl_write_registry(setting::max_tar, str(c.limit), false);
        std::list<str> body{str("old")};
        build_config_backup(body);
        ctrl_run_mutex.unlock("config_backup_test", 2);
        EXPECT_EQ(body.empty(), c.empty) << c.limit;
        if (body.empty())
            continue;
        const str archive = tar_join(body);
        EXPECT_EQ(to_std(tar_entry_name(archive)), "pbx.xml");
        EXPECT_EQ(to_std(tar_entry_name(archive.substr_from(1024))), "accesslist/");
        write_whole("backup.tar", to_std(archive));
        const std::string list = run_command("tar -tf backup.tar");
        EXPECT_NE(list.find("users/1.xml\n"), std::string::npos) << c.limit;
        EXPECT_EQ(list.find("recordings/big.wav") != std::string::npos, c.has_recording) << c.limit << list;
    }
}

} // namespace
