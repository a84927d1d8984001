#pragma once
// A test that must be alone on the loopback addresses (a fixed port, or
// addresses that nothing else may offer) runs again in a network namespace
// of its own: the outer run starts the same binary under `unshare --net`
// for that one test with a variable set, and the inner run, which sees the
// variable, brings the namespace's loopback up and does the work.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Whether this process may make a network namespace (root and unshare).
inline bool own_network_namespace_available()
{
    return geteuid() == 0 && std::system("unshare --net true >/dev/null 2>&1") == 0;
}

// A new namespace's loopback starts down.
inline bool bring_loopback_up()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq request = {};
    std::strncpy(request.ifr_name, "lo", sizeof request.ifr_name - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// Runs this binary again in a namespace of its own with the variable set,
// for the test the filter names (suite.name); answers its output followed
// by a line "exit=<status>" ("exit=-1" when it could not be started).
inline std::string run_in_own_network(const char* variable, const char* test_filter)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "exit=-1\n";
    self[length] = 0;
    const std::string command =
        std::string(variable) + "=1 unshare --net '" + self + "' --gtest_filter=" + test_filter + " 2>&1";
    FILE* run = popen(command.c_str(), "r");
    if (run == nullptr)
        return "exit=-1\n";
    std::string output;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, run)) > 0;)
        output.append(chunk, n);
    const int status = pclose(run);
    return output + "\nexit=" + std::to_string(status) + "\n";
}
