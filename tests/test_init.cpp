// Linked into every test binary, with its main. Each test process installs
// the event hooks first (app/event_hooks.h), as the program does. The
// process starts with locking switched off (start-up runs single-threaded
// until the threads are started); tests create threads at will, so they run
// with locking on from the first line.
//
// ctest runs the tests of a binary as processes side by side, and tables,
// logs and media files go to the working directory: each process gets a
// folder of its own under /tmp, removed when it exits, so one test never
// empties or reads another's table files. A test that runs its own binary
// again (a crash probe) keeps it for the child; a forked child that exits
// leaves it to its parent.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/mutex.h"
#include "app/event_hooks.h"
#include "support/test_child.h"

namespace {

std::string own_folder;
pid_t owner = 0;

void remove_own_folder()
{
    if (getpid() != owner)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(own_folder, ignored);
}

struct test_process_start {
    test_process_start()
    {
        install_event_hooks();
        locking_disabled = false;
        // A child of a test process keeps the directory it was started in.
        if (getenv("PBX_TEST_FOLDER") != nullptr)
            return;
        char pattern[] = "/tmp/pbx_test_XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0)
            return;
        own_folder = pattern;
        owner = getpid();
        setenv("PBX_TEST_FOLDER", pattern, 1);
        atexit(remove_own_folder);
    }
} start;

}  // namespace

int (*test_child_entry)(int argc, char** argv) = nullptr;

int main(int argc, char** argv)
{
    if (test_child_entry != nullptr && getenv(test_child_variable) != nullptr)
        return test_child_entry(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
