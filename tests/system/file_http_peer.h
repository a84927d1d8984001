#pragma once
// A loopback web server for the update and monitoring tests:
// tests/data/file_http_server.py serving the files of a folder until the
// object goes.
#include <memory>
#include <string>

#include "program_runner.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

struct file_http_peer {
    std::string name;
    std::unique_ptr<sipp_run> run;
    std::string port;  // empty when it never listened

    file_http_peer(const std::string& peer_name, const std::string& folder) : name(peer_name)
    {
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/file_http_server.py " +
                                         folder + " " + name + ".port");
        if (wait_until([&] { return !read_whole(name + ".port").empty(); }, 60000))
            port = read_whole(name + ".port");
    }
    // The server ends within a second of its stop file.
    ~file_http_peer()
    {
        write_whole(name + ".port.stop", "stop");
        run->join();
    }
    file_http_peer(const file_http_peer&) = delete;
    file_http_peer& operator=(const file_http_peer&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
};
