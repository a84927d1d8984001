#pragma once
// A real SMTP server for the mail tests: tests/data/smtp_peer.py (aiosmtpd)
// on a loopback port, run with its options until the object goes. Its
// record file lists the commands, replies and accepted messages.
#include <memory>
#include <string>

#include "core/codec.h"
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
    // The raw message (header block and body) accepted for the recipient
    // address; empty while there is none.
    std::string message_to(const std::string& address) const
    {
        const std::string all = record();
        const size_t at = all.find(" to=" + address + " ");
        if (at == std::string::npos)
            return std::string();
        const size_t start = all.find('\n', at);
        const size_t end = all.find("\n=====\n", start);
        return start == std::string::npos || end == std::string::npos ? std::string()
                                                                       : all.substr(start + 1, end - start - 1);
    }
    // The body of that message read as base64 (line breaks skipped).
    std::string decoded_body_to(const std::string& address) const
    {
        const std::string message = message_to(address);
        const size_t split = message.find("\r\n\r\n");
        if (split == std::string::npos)
            return std::string();
        const str body = base64_decode(str(message.substr(split + 4).c_str()));
        return std::string(body.data(), size_t(body.length()));
    }
};
