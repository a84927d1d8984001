// clear_directory: files go at every level except under hidden folders,
// folders stay, links are removed and never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/directory.h"

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void touch(const std::string& path)
{
    std::ofstream(path) << "x";
}

}  // namespace

TEST(clear_directory, removes_files_keeps_folders_and_stays_inside)
{
    char templ[] = "/tmp/pbx_clear_dir_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string root = templ;
    const std::string tree = root + "/tree";
    const std::string outside = root + "/outside";
    for (const std::string& d : {tree, tree + "/sub", tree + "/sub/deeper", tree + "/.hidden", outside})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    for (const std::string& f : {tree + "/a", tree + "/.dotfile", tree + "/sub/b", tree + "/sub/deeper/c",
                                 tree + "/.hidden/kept", outside + "/precious"})
        touch(f);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);

    clear_directory((tree + "/").c_str());

    for (const std::string& gone : {tree + "/a", tree + "/.dotfile", tree + "/sub/b", tree + "/sub/deeper/c",
                                    tree + "/link"})
        EXPECT_FALSE(exists(gone)) << gone;
    for (const std::string& kept : {tree, tree + "/sub", tree + "/sub/deeper", tree + "/.hidden/kept",
                                    outside + "/precious"})
        EXPECT_TRUE(exists(kept)) << kept;

    clear_directory((root + "/missing").c_str());
    clear_directory(str());
    ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0);
}
