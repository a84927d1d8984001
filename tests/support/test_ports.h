#pragma once
// Ports for the peers and servers that tests start on loopback.
//
// Binding port 0, closing the socket and handing the number on leaves a gap
// in which any other process can take the port: the kernel gives it to the
// next socket that binds port 0 anywhere on the machine, and parallel test
// processes pick the same way. A port from here cannot be lost like that:
//   - it lies below the kernel's range of ports for port-0 binds
//     (/proc/sys/net/ipv4/ip_local_port_range) and below the server's own
//     media ports, so no socket of any process is given it by chance;
//   - every test process reserves the ports it hands out by a lock on a
//     file of that port under /tmp, held until the process ends, so two test
//     processes never hand out the same one;
//   - it was bindable for UDP and TCP on every address when handed out;
//   - it is a multiple of 4 and the three ports above it go with it (a sipp
//     phone's media port has its RTCP and video ports above it).
// A peer that can report the port it bound (a socket of the test itself)
// still binds port 0 and asks.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace test_ports {

// The bottom of the kernel's port-0 range, 32768 when it cannot be read.
inline int ephemeral_floor()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    if (!(range >> low >> high) || low < 2048)
        return 32768;
    return low;
}

inline bool bindable(int port, int type)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Holds the lock of the port's file for the rest of the process; false when
// another process holds it.
inline bool reserve(int port)
{
    const char* folder = "/tmp/pbx-test-ports";
    mkdir(folder, 01777);
    const std::string path = std::string(folder) + "/" + std::to_string(port);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lock lasts with the process
}

}  // namespace test_ports

// A loopback port for a peer or server of the test: reserved for this
// process and free for UDP and TCP. 0 when none is left.
inline int reserved_test_port()
{
    static std::mutex guard;
    static int next = 0;
    const std::lock_guard<std::mutex> hold(guard);
    const int floor = 10000;
    int top = test_ports::ephemeral_floor();
    if (top > 30000)
        top = 30000;
    const int slots = (top - floor) / 4;
    if (slots <= 0)
        return 0;
    // Each process starts at its own place, so that parallel tests rarely
    // try the same ports.
    if (next == 0)
        next = int((unsigned(getpid()) * 7919u) % unsigned(slots)) + 1;
    for (int tried = 0; tried < slots; tried++) {
        const int port = floor + 4 * (next - 1);
        next = next >= slots ? 1 : next + 1;
        if (!test_ports::reserve(port))
            continue;
        bool free = test_ports::bindable(port, SOCK_STREAM);
        for (int p = port; p < port + 4 && free; p++)
            free = test_ports::bindable(p, SOCK_DGRAM);
        if (free)
            return port;
    }
    return 0;
}

// A sipp command line with a control port of its own: sipp binds UDP 8888
// unless told (and the next ones when that is taken), a range that the many
// sipp peers of parallel tests use up. "-p 0" becomes a reserved port too:
// sipp then tries 5060 and up, and over TCP two sipps can both bind one of
// them (the address is reusable) and the second fails to listen on it.
inline std::string with_sipp_control_port(const std::string& command)
{
    if (command.rfind("sipp ", 0) != 0)
        return command;
    std::string line = command;
    for (size_t at = line.find(" -p 0 "); at != std::string::npos; at = line.find(" -p 0 ", at + 1))
        line.replace(at, 6, " -p " + std::to_string(reserved_test_port()) + " ");
    if (line.find(" -cp ") != std::string::npos)
        return line;
    return "sipp -cp " + std::to_string(reserved_test_port()) + line.substr(4);
}
