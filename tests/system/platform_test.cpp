#include "system/platform.h"
#include "system_fixture.h"

using platform = system_test;

namespace {

int restarts = 0;

int fake_restart()
{
    restarts++;
    return 0;
}

}  // namespace

TEST_F(platform, the_machine_restart_goes_through_one_function)
{
    set_machine_restart_function(fake_restart);
    EXPECT_EQ(platform_restart_machine(), 0);
    EXPECT_EQ(restarts, 1);
    set_machine_restart_function(nullptr);

    // The real one refuses outside a daemon run: a test never restarts the
    // machine.
    ASSERT_FALSE(machine_restart_allowed);
    EXPECT_EQ(platform_restart_machine(), -1);
    EXPECT_TRUE(log_contains("Machine restart refused: the PBX does not run as a daemon"));
    EXPECT_TRUE(log_contains("Reboot failed"));
}
