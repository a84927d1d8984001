#pragma once
// A MongoDB wire-protocol peer for the MongoDB client tests:
// tests/data/mongo_peer.py on a loopback port, run with its options until
// the object goes. Its record file lists its connections and the requests
// it read, their documents decoded by python's bson. serve_mongodb_until
// runs the main loop's share of the MongoDB client until a condition holds.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/clock.h"
#include "net/poll_set.h"
#include "pbx/outside/mongodb_client.h"
#include "support/sipp_run.h"

struct mongo_peer {
    std::string name;
    std::unique_ptr<sipp_run> run;
    int port = 0; // 0 when it never listened

    mongo_peer(const std::string& peer_name, const std::string& options) : name(peer_name)
    {
        forget_files();
        run = std::make_unique<sipp_run>("/usr/bin/python3 " + std::string(PBX_TEST_DATA) + "/mongo_peer.py " + name +
                                         ".port " + name + ".txt " + options);
        // The port file appears (whole, by a rename) once the peer listens.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_file(name + ".port").empty() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string text = read_file(name + ".port");
        port = text.empty() ? 0 : std::stoi(text);
    }
    // The peer ends within a second of its stop file.
    ~mongo_peer()
    {
        std::ofstream(name + ".port.stop") << "stop";
        run->join();
        forget_files();
    }
    mongo_peer(const mongo_peer&) = delete;
    mongo_peer& operator=(const mongo_peer&) = delete;

    std::string record() const { return read_file(name + ".txt"); }

    static std::string read_file(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

private:
    void forget_files() const
    {
        for (const char* suffix : {".port", ".port.stop", ".port.tmp", ".txt"})
            std::remove((name + suffix).c_str());
    }
};

// False when the condition still fails after a minute of serving.
template <typename Condition>
bool serve_mongodb_until(Condition condition)
{
    poll_set set;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        set.clear();
        mongodb_add_to_poll(set);
        set.wait(50);
        mongodb_serve(set, time_ns());
    }
    return true;
}
