#pragma once
// A test that needs an outside tool (curl, sipp, sox, tshark ...) skips when
// the tool is missing, so that a developer without it can still run the
// rest. `make test` installs every such tool (the Makefile's TEST_PACKAGES),
// so in a CI run (CI=true in the environment, which .ci/run sets) a missing
// one is a failure that names it: a runner that lost a tool cannot pass
// green by skipping what needs it.
//
//   if (run_command("command -v sipp").empty())
//       SKIP_FOR_MISSING_TOOL() << "sipp (sip-tester) is not installed";
//
// Like GTEST_SKIP, it returns from the function it is used in (a test body
// or a fixture's SetUp). Skips for the machine (no IPv6, no io_uring, not
// root) stay GTEST_SKIP: CI cannot install those.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Whether the run is a CI run: CI is "true" (or "1").
inline bool ci_run()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

#define SKIP_FOR_MISSING_TOOL()                                                                                    \
    return GTEST_MESSAGE_(ci_run() ? "A tool that make test installs is missing (CI=true):" : "",                 \
                          ci_run() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip)
