#include "net_peer_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int bound_port(int fd)
{
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int loopback_socket()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

peer_process::peer_process(const std::vector<std::string>& argv, const std::string& marker)
{
    start(argv, marker, 0);
}

peer_process::peer_process(const std::vector<std::string>& argv, const std::string& marker, int known_port)
{
    start(argv, marker, known_port);
}

void peer_process::start(const std::vector<std::string>& argv, const std::string& marker, int known_port)
{
    int pipe_fds[2];
    int in_fds[2];
    if (pipe(pipe_fds) != 0)
        return;
    if (pipe(in_fds) != 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Standard input stays open until the peer is stopped: some
        // programs (openssl s_server) end at its end.
        dup2(in_fds[0], 0);
        dup2(pipe_fds[1], 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        close(in_fds[0]);
        close(in_fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    close(in_fds[0]);
    in_ = in_fds[1];
    out_ = pipe_fds[0];
    std::string seen;
    const time_t deadline = time(nullptr) + peer_ready_limit_s;
    while (time(nullptr) < deadline) {
        pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, static_cast<size_t>(got));
        size_t at = marker.empty() ? 0 : seen.find(marker);
        if (at == std::string::npos)
            continue;
        at += marker.size();
        if (known_port > 0) {
            port_ = known_port;
            rest_ = seen.substr(at);
            break;
        }
        while (at < seen.size() && (seen[at] < '0' || seen[at] > '9'))
            at++;
        size_t end = at;
        while (end < seen.size() && seen[end] >= '0' && seen[end] <= '9')
            end++;
        if (end > at && end < seen.size()) {
            port_ = std::atoi(seen.substr(at, end - at).c_str());
            rest_ = seen.substr(end);
            break;
        }
    }
}

std::string peer_process::output(int ms)
{
    const time_t deadline = time(nullptr) + (ms + 999) / 1000;
    while (out_ >= 0 && time(nullptr) < deadline) {
        pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(out_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        rest_.append(buffer, static_cast<size_t>(got));
    }
    return rest_;
}

peer_process::~peer_process()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0)
        close(out_);
    if (in_ >= 0)
        close(in_);
}

silent_listener::silent_listener()
{
    fd_ = loopback_socket();
    if (fd_ < 0)
        return;
    listen(fd_, 16);
    port_ = bound_port(fd_);
}

silent_listener::~silent_listener()
{
    if (fd_ >= 0)
        close(fd_);
}

int closed_port()
{
    const int fd = loopback_socket();
    if (fd < 0)
        return 0;
    const int port = bound_port(fd);
    close(fd);
    return port;
}

namespace {

// Removed at exit by the process that made it: a test's forked child that
// leaves through std::exit runs this destructor too, and must not take the
// folder from the tests that run after it.
struct scratch_folder {
    std::string path;
    pid_t owner = getpid();
    scratch_folder()
    {
        char pattern[] = "/tmp/pbx_net_testXXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
    }
    ~scratch_folder()
    {
        if (!path.empty() && getpid() == owner)
            std::system(("rm -rf " + path).c_str());
    }
};

} // namespace

std::string scratch_path(const std::string& name)
{
    static scratch_folder folder;
    return folder.path + "/" + name;
}
