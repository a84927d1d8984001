#pragma once
// Real peers for the network tests: a program started as a child process
// whose first line of output names its port, and a listener that accepts
// nothing.
#include <string>
#include <sys/types.h>
#include <vector>

// Debian's interpreter with the packages the set-up step installs; a
// version manager's python3 earlier on PATH lacks them and starts slowly.
constexpr const char* python3_program = "/usr/bin/python3";
// The longest wait for a peer to say it is ready.
constexpr int peer_ready_limit_s = 60;

class peer_process {
public:
    // Starts the program (argv[0] searched in PATH; python peers name
    // python3_program) and reads its standard output until a line holds a
    // number after the marker ("" takes the first number of the first
    // line). The wait is for readiness, not a guess at start-up time: it
    // ends as soon as the port is read and gives up only after
    // peer_ready_limit_s, so a loaded machine only makes it longer.
    peer_process(const std::vector<std::string>& argv, const std::string& marker);
    // For a program told its port: waits until the marker appears.
    peer_process(const std::vector<std::string>& argv, const std::string& marker, int known_port);
    ~peer_process();
    peer_process(const peer_process&) = delete;
    peer_process& operator=(const peer_process&) = delete;

    int port() const { return port_; }
    // Everything the program wrote after the line with the port, waiting
    // up to ms milliseconds for more.
    std::string output(int ms);

private:
    void start(const std::vector<std::string>& argv, const std::string& marker, int known_port);
    pid_t pid_ = -1;
    std::string rest_;
    int out_ = -1;
    int in_ = -1;
    int port_ = 0;
};

// A TCP socket on 127.0.0.1 that listens on a free port and never accepts;
// connections complete in the kernel's backlog and never hear anything.
class silent_listener {
public:
    silent_listener();
    ~silent_listener();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A free TCP port on 127.0.0.1 with nothing listening on it (bound, read
// back and closed; nothing else binds ports in these tests).
int closed_port();

// A path for a scratch file of this test process: a folder of its own under
// the system's temporary folder (made once, removed at exit), so that test
// processes running side by side never share a file.
std::string scratch_path(const std::string& name);
