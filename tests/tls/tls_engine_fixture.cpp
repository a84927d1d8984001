#include "tls/tls_engine_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/file.h"
#include "core/log.h"
#include "core/mutex.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"

str hex_to_str(const std::string& hex)
{
    str out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.append_char(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string str_to_hex(const str& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < s.length(); i++) {
        out += digits[s.at(i) >> 4];
        out += digits[s.at(i) & 15];
    }
    return out;
}

str engine_file(const char* name)
{
    std::ifstream in(std::string(PBX_TEST_DATA) + "/tls_engine/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return from_std(buffer.str());
}

void load_engine_certificates()
{
    // Other tests of this binary empty the store; load again when they did.
    if (!builtin_ec_certificate().chain.empty() && certificate_exists("domain", "pbx.example.com") &&
        certificate_exists("server", "PBX Engine Test CA"))
        return;
    load_default_certificates();
    str server = engine_file("server.pem");
    str server_key = engine_file("server.key");
    str other = engine_file("other.pem");
    str other_key = engine_file("other.key");
    str ca = engine_file("ca.pem");
    ASSERT_FALSE(add_certificate("domain", "pbx.example.com", server, server_key).chain.empty());
    ASSERT_FALSE(add_certificate("domain", "*.example.org", server, server_key).chain.empty());
    ASSERT_FALSE(add_certificate("domain", "other.example.net", other, other_key).chain.empty());
    ASSERT_FALSE(add_certificate("server", "PBX Engine Test CA", ca, str()).chain.empty());
    ASSERT_FALSE(add_certificate("client", "PBX Engine Test CA", ca, str()).chain.empty());
}

void configure(tls_connection& c)
{
    configure(c, "tls10", "max");
}

void configure(tls_connection& c, const char* min, const char* max)
{
    c.set_parameters(str(min), str(max), str(min), str(max), str(min), str(max), str("false"), str());
}

bool pump(tls_connection& client, tls_connection& server)
{
    for (int round = 0; round < 20; round++) {
        str a = client.send(str());
        str b = server.send(str());
        if (a.is_empty() && b.is_empty())
            return true;
        if (!a.is_empty())
            server.receive(a);
        if (!b.is_empty())
            client.receive(b);
    }
    return false;
}

bool dtls_pump(tls_connection& client, tls_connection& server)
{
    for (int round = 0; round < 20; round++) {
        bool moved = false;
        tls_connection* sides[2] = {&client, &server};
        for (int i = 0; i < 2; i++) {
            tls_connection& from = *sides[i];
            tls_connection& to = *sides[1 - i];
            if (!from.flight_ready)
                continue;
            from.flight_ready = false;
            moved = true;
            for (const str& record : from.take_flight())
                to.receive_dtls(record);
        }
        if (!moved)
            return true;
    }
    return false;
}

tls_log_capture::tls_log_capture()
{
    clear_log();
    // A line repeated from before would be folded into it.
    global_log.last_text = str();
    global_log.last_extra = str();
    global_log.repeat_count = 0;
    set_log_length(-1);
    set_log_level(fac_tls, str("9"));
    logging_active = true;
}

tls_log_capture::~tls_log_capture()
{
    logging_active = false;
    set_log_level(fac_tls, str("0"));
    clear_log();
}

std::vector<std::string> tls_log_capture::lines() const
{
    std::vector<std::string> out;
    log_mutex.lock("tls_log_capture", 1);
    for (const log_entry& e : global_log.records)
        out.push_back(to_std(e.text));
    log_mutex.unlock("tls_log_capture", 2);
    return out;
}

bool tls_log_capture::contains(const std::string& text) const
{
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

int accept_within(int listen_fd, int ms)
{
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return -1;
    return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int connect_loopback_tcp(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int bind_loopback_udp(int& port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return fd;
}

std::string run_command(const std::string& command)
{
    std::string line = "timeout 20 sh -c '" + command + "' 2>&1";
    FILE* f = popen(line.c_str(), "r");
    if (!f)
        return std::string();
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    pclose(f);
    return out;
}

peer_process::peer_process(const std::string& command)
{
    char name[] = "/tmp/tls_peer_XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    output_file = name;
    pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        std::string line = "exec timeout 30 sh -c '" + command + "' >" + output_file + " 2>&1 </dev/null";
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

peer_process::~peer_process()
{
    if (pid > 0) {
        kill(-pid, SIGTERM);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    unlink(output_file.c_str());
}

std::string peer_process::output() const
{
    std::ifstream in(output_file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void peer_process::wait_for_output(const std::string& text, int ms) const
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (output().find(text) != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void peer_process::finish(int ms)
{
    for (int waited = 0; waited < ms && pid > 0; waited += 20) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string drive_stream(tls_connection& c, int fd, const std::string& data, const std::string& want, int ms)
{
    std::string received;
    str pending = c.send(from_std(data));
    auto start = std::chrono::steady_clock::now();
    bool data_sent = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
        if (!pending.is_empty()) {
            if (write(fd, pending.data(), static_cast<size_t>(pending.length())) != pending.length())
                break;
            pending.clear();
        }
        if (!want.empty() && received.find(want) != std::string::npos)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        char buffer[16384];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received += to_std(c.receive(str(buffer, static_cast<int>(n))));
        pending = c.send(str());
        if (!data_sent && c.is_established())
            data_sent = true;
        if (c.failed || c.peer_closed) {
            str rest = c.send(str());
            if (!rest.is_empty())
                (void)!write(fd, rest.data(), static_cast<size_t>(rest.length()));
            break;
        }
    }
    return received;
}
