// The sanitizer reports of a served program reach the test. A fault is
// planted in the child on purpose: the report it makes must be in the test's
// folder, where the fixture reads it and fails the test (here the test takes
// it first, and checks what it says).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "served_pbx.h"
#include "sipp_road_fixture.h"
#include "support/sanitizer_reports.h"
#include "system/program_runner.h"
#include "system/system_fixture.h"

namespace {

// The planted fault's data: written by two threads with no lock between
// them (ThreadSanitizer), or read after it was freed (AddressSanitizer).
#if defined(__SANITIZE_THREAD__)
int planted_count = 0;
#else
volatile int planted_sink = 0;
#endif

void plant_fault()
{
#if defined(__SANITIZE_THREAD__)
    std::thread first([] { planted_count++; });
    std::thread second([] { planted_count++; });
    first.join();
    second.join();
#else
    int* gone = new int[4]{1, 2, 3, 4};
    delete[] gone;
    planted_sink = gone[1];
#endif
}

class sanitizer_reports_road : public sipp_road_test {};

}  // namespace

TEST_F(sanitizer_reports_road, a_fault_in_the_served_program_fails_its_test)
{
    if (!tests_sanitized())
        GTEST_SKIP() << "only a sanitised build reports faults";
    ASSERT_GT(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    std::string reports;
    {
        served_pbx server([] { start_child_thread(plant_fault); });
        write_call_settings(sip_port);
        // ThreadSanitizer lets the program run on after its report;
        // AddressSanitizer ends it at the fault, which may come before it
        // answers: whether it started is not the question here.
        std::string why;
        static_cast<void>(server.start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why));
        ASSERT_TRUE(wait_until(
            [&] {
                reports += take_sanitizer_reports(".");
                return !reports.empty();
            },
            120000))
            << "no report of the planted fault\n" << output();
    }
#if defined(__SANITIZE_THREAD__)
    EXPECT_NE(reports.find("data race"), std::string::npos) << reports;
#else
    EXPECT_NE(reports.find("heap-use-after-free"), std::string::npos) << reports;
#endif
}

// The same for a program the test executes: each sanitizer's options in its
// environment name the test's folder as their log path, after the options
// the test itself was given.
TEST(sanitizer_report_environment, executed_programs_report_into_the_folder)
{
    const std::vector<std::string> environment = environment_with_report_path("/tmp/some-test");
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* own = getenv(name);
        const std::string expected = std::string(name) + "=" + (own && *own ? std::string(own) + ":" : "") +
                                     "log_path=/tmp/some-test/sanitizer-report";
        int found = 0;
        for (const std::string& e : environment)
            if (e.rfind(std::string(name) + "=", 0) == 0) {
                EXPECT_EQ(e, expected);
                found++;
            }
        EXPECT_EQ(found, 1) << name;
    }
}
