#pragma once
// A real SMTP server for the mail tests: tests/data/smtp_peer.py (aiosmtpd)
// on a loopback port, run with its options until the object goes. Its
// record file lists the commands, replies and accepted messages.
#include <memory>
#include <string>

#include "program_runner.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

struct smtp_peer {
    std::string name;
    std::unique_ptr<sipp_run> run;
    std::string port; // empty when it never listened

    smtp_peer(const std::string& peer_name, const std::string& options) : name(peer_name)
    {
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/smtp_peer.py " + name +
                                         ".port " + name + ".txt " + options);
        if (wait_until([&] { return !read_whole(name + ".port").empty(); }, 60000))
            port = read_whole(name + ".port");
    }
    // The server ends within a second of its stop file.
    ~smtp_peer()
    {
        write_whole(name + ".port.stop", "stop");
        run->join();
    }
    smtp_peer(const smtp_peer&) = delete;
    smtp_peer& operator=(const smtp_peer&) = delete;
    std::string server() const { return "127.0.0.1:" + port; }
    std::string record() const { return read_whole(name + ".txt"); }
};
