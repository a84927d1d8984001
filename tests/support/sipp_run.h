#pragma once
// A sipp (or any shell) command run in a thread of its own while the test
// drives the other side.
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_ports.h"

// Runs a shell command in its own thread; the output (with "exit=<code>"
// at the end) is ready once joined. A sipp command gets a control port of
// its own (support/test_ports.h).
class sipp_run {
public:
    explicit sipp_run(const std::string& command)
    {
        // A test that has failed fatally already (its server did not start)
        // starts no peer that would wait minutes for it.
        if (::testing::Test::HasFatalFailure()) {
            output = "not run: the test had failed already\nexit=-1";
            return;
        }
        worker = std::thread([this, command = with_sipp_control_port(command)] {
            FILE* out = popen((command + " 2>&1; echo \"exit=$?\"").c_str(), "r");
            char buffer[4096];
            size_t n;
            while (out && (n = fread(buffer, 1, sizeof buffer, out)) > 0)
                output.append(buffer, n);
            if (out)
                pclose(out);
        });
    }
    ~sipp_run() { join(); }
    void join()
    {
        if (worker.joinable())
            worker.join();
    }
    bool passed() const { return output.find("exit=0") != std::string::npos; }
    std::string output;

private:
    std::thread worker;
};
