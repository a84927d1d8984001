// Full TLS 1.2 handshakes and resumptions per second with
// ECDHE-RSA-AES128-GCM-SHA256 on P-256, signed with RSA and SHA-256: a small
// libssl client against this system's server (in a process of its own) on
// loopback, and the same client against openssl s_server with the same
// certificate and key, in the same run. libssl is linked into this
// benchmark only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_pairs.h"
#include "core/mutex.h"
#include "../../tests/support/loopback.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"
#include "tls/tls_connection.h"
#include "tls/tls_session.h"

namespace {

std::string data_path(const char* name)
{
    return std::string(PBX_TEST_DATA) + "/tls_engine/" + name;
}

str read_data(const char* name)
{
    std::ifstream in(data_path(name), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string s = buffer.str();
    return str(s.data(), static_cast<int>(s.size()));
}

int connect_loopback(int port)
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

bool load_certificates();

// This system's server in a process of its own, as openssl s_server runs in
// its own: serving connections one after another, with the session cache
// on. It ends with the benchmark (the parent's destructor, or the parent's
// death).
class our_server {
public:
    our_server()
    {
        listen_fd = listen_loopback_tcp(port, 64);
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            load_certificates();
            for (;;) {
                int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                serve(fd);
                close(fd);
            }
        }
        close(listen_fd);
    }
    ~our_server()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    int port = 0;

private:
    static void serve(int fd)
    {
        tls_connection c;
        c.set_parameters("tls10", "max", "tls10", "max", "tls10", "max", "false", "");
        c.set_domain("pbx.example.com");
        c.set_sessions_enabled(true);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1)
                return;
            char buffer[16384];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            c.receive(str(buffer, static_cast<int>(n)));
            str out = c.send(str());
            if (!out.is_empty() && write(fd, out.data(), static_cast<size_t>(out.length())) != out.length())
                return;
            if (c.failed || c.peer_closed)
                return;
        }
    }
    int listen_fd = -1;
    pid_t pid = -1;
};

// openssl s_server with the same certificate and key.
class openssl_server {
public:
    openssl_server()
    {
        int probe = listen_loopback_tcp(port, 64);
        close(probe);
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            // timeout leads its own process group, which the destructor ends.
            std::string command = "exec timeout 600 sh -c 'sleep 600 | openssl s_server -quiet -accept 127.0.0.1:" +
                                  std::to_string(port) + " -cert " + data_path("server.pem") + " -key " +
                                  data_path("server.key") +
                                  " -tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256' >/dev/null 2>&1";
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 100; i++) {
            int fd = connect_loopback(port);
            if (fd >= 0) {
                close(fd);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~openssl_server()
    {
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    int port = 0;
    pid_t pid = -1;
};

SSL_CTX* client_context()
{
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(c, "ECDHE-RSA-AES128-GCM-SHA256");
        // The same key exchange and signature on both servers: P-256 and
        // RSA PKCS#1 v1.5 with SHA-256 (s_server would otherwise take X25519).
        SSL_CTX_set1_groups_list(c, "P-256");
        SSL_CTX_set1_sigalgs_list(c, "RSA+SHA256");
        // Resumption by session id, as this system's server offers it.
        SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
        SSL_CTX_load_verify_locations(c, data_path("ca.pem").c_str(), nullptr);
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        return c;
    }();
    return ctx;
}

int last_group = 0;
bool last_signature_ok = false;

// One handshake; the session to offer may be null. Returns the session for
// the next resumption (the caller frees it) and tells whether it resumed.
SSL_SESSION* handshake(int port, SSL_SESSION* offer, bool& reused, bool& ok)
{
    ok = false;
    reused = false;
    int fd = connect_loopback(port);
    if (fd < 0)
        return nullptr;
    SSL* ssl = SSL_new(client_context());
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "pbx.example.com");
    SSL_set1_host(ssl, "pbx.example.com");
    if (offer)
        SSL_set_session(ssl, offer);
    SSL_SESSION* session = nullptr;
    if (SSL_connect(ssl) == 1) {
        ok = true;
        if (!offer) {
            int digest = 0, type = 0;
            SSL_get_peer_signature_nid(ssl, &digest);
            SSL_get_peer_signature_type_nid(ssl, &type);
            // Checked once per benchmark, outside the timing (run_full).
            last_group = SSL_get_negotiated_group(ssl);
            last_signature_ok = digest == NID_sha256 && type == NID_rsaEncryption;
        }
        reused = SSL_session_reused(ssl) == 1;
        session = SSL_get1_session(ssl);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
    return session;
}

void run_full(benchmark::State& state, int port)
{
    {
        bool reused, ok;
        last_group = 0;
        last_signature_ok = false;
        SSL_SESSION* s = handshake(port, nullptr, reused, ok);
        SSL_SESSION_free(s);
        if (!ok || last_group != NID_X9_62_prime256v1 || !last_signature_ok) {
            state.SkipWithError("the handshake did not use P-256 and RSA with SHA-256");
            return;
        }
    }
    for (auto _ : state) {
        bool reused, ok;
        SSL_SESSION* s = handshake(port, nullptr, reused, ok);
        if (!ok) {
            state.SkipWithError("handshake failed");
            break;
        }
        SSL_SESSION_free(s);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_resumed(benchmark::State& state, int port)
{
    bool reused, ok;
    SSL_SESSION* session = handshake(port, nullptr, reused, ok);
    if (!ok) {
        state.SkipWithError("first handshake failed");
        return;
    }
    for (auto _ : state) {
        SSL_SESSION* next = handshake(port, session, reused, ok);
        if (!ok || !reused) {
            SSL_SESSION_free(next);
            state.SkipWithError("no resumption");
            break;
        }
        SSL_SESSION_free(session);
        session = next;
    }
    SSL_SESSION_free(session);
    state.counters["resumptions/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

bool load_certificates()
{
    load_default_certificates();
    add_certificate("domain", "pbx.example.com", read_data("server.pem"), read_data("server.key"));
    return true;
}

// Function statics: both servers end when the benchmark exits.
our_server& ours()
{
    static bool loaded = load_certificates();
    (void)loaded;
    static our_server s;
    return s;
}

openssl_server& theirs()
{
    static openssl_server s;
    return s;
}

void BM_full_handshake_this_server(benchmark::State& state)
{
    run_full(state, ours().port);
}

void BM_full_handshake_openssl_s_server(benchmark::State& state)
{
    run_full(state, theirs().port);
}

void BM_resumption_this_server(benchmark::State& state)
{
    run_resumed(state, ours().port);
}

void BM_resumption_openssl_s_server(benchmark::State& state)
{
    run_resumed(state, theirs().port);
}

} // namespace

BENCHMARK(BM_full_handshake_this_server)->UseRealTime();
BENCHMARK(BM_full_handshake_openssl_s_server)->UseRealTime();
BENCHMARK(BM_resumption_this_server)->UseRealTime();
BENCHMARK(BM_resumption_openssl_s_server)->UseRealTime();

BENCH_PAIR("TLS full handshake vs openssl s_server", "BM_full_handshake_this_server/real_time",
           "BM_full_handshake_openssl_s_server/real_time");
BENCH_PAIR("TLS resumption vs openssl s_server", "BM_resumption_this_server/real_time",
           "BM_resumption_openssl_s_server/real_time");
