#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

// The program binary answers --version with exit status 0.
TEST(program, version_exits_zero)
{
    std::string cmd = std::string(PBX_BINARY) + " --version 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}
