#pragma once
// A loopback web server for the update and monitoring tests:
// tests/data/file_http_server.py serving the files of a folder until the
// object goes, over HTTPS when it is given a certificate chain and key
// (tests/data/tls_engine/server.pem names 127.0.0.1 and is signed by
// tls_engine/ca.pem, which a test makes a trusted certificate).
#include <memory>
#include <string>

#include "program_runner.h"
#include "support/sipp_run.h"
#include "system/system_fixture.h"

struct file_http_peer {
    std::string name;
    std::unique_ptr<sipp_run> run;
    std::string port;  // empty when it never listened

    bool tls = false;

    file_http_peer(const std::string& peer_name, const std::string& folder, bool https = false)
        : name(peer_name), tls(https)
    {
        const std::string data(PBX_TEST_DATA);
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + data + "/file_http_server.py " + folder + " " + name +
                                         ".port" +
                                         (https ? " " + data + "/tls_engine/server.pem " + data +
                                                      "/tls_engine/server.key"
                                                : std::string()));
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
    std::string url(const std::string& path) const
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + port + path;
    }
    // The PEM of the authority that signed the HTTPS peer's certificate,
    // and its subject, for a trusted ("server") certificate of the store.
    static std::string authority_pem() { return read_whole(std::string(PBX_TEST_DATA) + "/tls_engine/ca.pem"); }
    static constexpr const char* authority_name = "PBX Engine Test CA";
};
