// The TLS engine against real peers on loopback: openssl s_client and
// gnutls-cli against our server, our client against openssl s_server, and
// DTLS with the SRTP export both ways. Every peer runs under a time limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_ports.h"
#include "tls/certificate.h"
#include "tls/client_authorities.h"
#include "tls/der.h"
#include "tls/tls_engine_fixture.h"
#include "tls/tls_session.h"
#include "tls/tls_suites.h"

namespace {

std::string data_path(const char* name)
{
    return std::string(PBX_TEST_DATA) + "/tls_engine/" + name;
}

// Serves count connections on the listening socket with our engine: every
// line of application data is answered with "echo:" and the line, then
// the connection is closed with close_notify.
struct test_server {
    int listen_fd = -1;
    int port = 0;
    std::thread thread;
    std::atomic<int> served{0};
    std::string min = "tls10";

    void start(int count)
    {
        listen_fd = listen_loopback_tcp(port);
        thread = std::thread([this, count] {
            for (int i = 0; i < count; i++) {
                int fd = accept_within(listen_fd, 15000);
                if (fd < 0)
                    return;
                serve(fd);
                close(fd);
                served++;
            }
        });
    }

    void serve(int fd)
    {
        tls_connection c;
        configure(c, min.c_str(), "max");
        c.set_domain("pbx.example.com");
        c.set_sessions_enabled(true);
        c.set_log_prefix("server");
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(15)) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) != 1)
                continue;
            char buffer[16384];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            str data = c.receive(str(buffer, static_cast<int>(n)));
            str reply;
            if (!data.is_empty()) {
                reply = c.send(str("echo:") + data);
                c.send_alert(alert_close_notify, alert_warning);
            }
            reply.append(c.send(str()));
            if (!reply.is_empty() && write(fd, reply.data(), static_cast<size_t>(reply.length())) != reply.length())
                return;
            if (c.failed || c.close_notify_sent || c.peer_closed)
                return;
        }
    }

    ~test_server()
    {
        if (thread.joinable())
            thread.join();
        if (listen_fd >= 0)
            close(listen_fd);
    }
};

std::string s_client(int port, const std::string& options)
{
    return run_command("echo hello | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                       " -CAfile " + data_path("ca.pem") + " -verify_return_error -ign_eof " + options);
}

} // namespace

struct openssl_suite_case {
    const char* options;
    const char* cipher_line;
};

class openssl_client : public ::testing::TestWithParam<openssl_suite_case> {};

TEST_P(openssl_client, connects_to_our_server)
{
    load_engine_certificates();
    test_server server;
    server.start(1);
    std::string out = s_client(server.port, std::string("-servername pbx.example.com ") + GetParam().options);
    EXPECT_NE(out.find(GetParam().cipher_line), std::string::npos) << out;
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_NE(out.find("echo:hello"), std::string::npos) << out;
    EXPECT_NE(out.find("Secure Renegotiation IS supported"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    suites, openssl_client,
    ::testing::Values(
        openssl_suite_case{"-tls1_2 -cipher AES128-SHA", "Cipher is AES128-SHA"},
        openssl_suite_case{"-tls1_2 -cipher AES256-SHA", "Cipher is AES256-SHA"},
        openssl_suite_case{"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", "Cipher is ECDHE-RSA-AES128-SHA"},
        openssl_suite_case{"-tls1_2 -cipher ECDHE-RSA-AES256-SHA", "Cipher is ECDHE-RSA-AES256-SHA"},
        openssl_suite_case{"-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", "Cipher is ECDHE-RSA-AES128-SHA256"},
        openssl_suite_case{"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", "Cipher is ECDHE-RSA-AES128-GCM-SHA256"},
        openssl_suite_case{"-tls1_1 -cipher DEFAULT@SECLEVEL=0", "Protocol  : TLSv1.1"},
        openssl_suite_case{"-tls1 -cipher DEFAULT@SECLEVEL=0", "Protocol  : TLSv1\n"}),
    [](const ::testing::TestParamInfo<openssl_suite_case>& info) {
        std::string name;
        for (const char* p = info.param.options; *p; p++)
            name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(openssl_interop, minimum_version_refuses_older_clients_with_protocol_version)
{
    load_engine_certificates();
    test_server server;
    server.min = "tls12";
    server.start(1);
    std::string out = s_client(server.port, "-servername pbx.example.com -tls1_1 -cipher DEFAULT@SECLEVEL=0");
    EXPECT_NE(out.find("alert protocol version"), std::string::npos) << out;
}

TEST(openssl_interop, server_name_chooses_the_certificate)
{
    load_engine_certificates();
    test_server server;
    server.start(1);
    std::string out = s_client(server.port, "-servername other.example.net -tls1_2");
    EXPECT_NE(out.find("subject=CN = other.example.net"), std::string::npos) << out;
    EXPECT_NE(out.find("echo:hello"), std::string::npos) << out;
}

TEST(openssl_interop, sessions_resume)
{
    load_engine_certificates();
    clear_tls_sessions();
    std::string session = "/tmp/tls_engine_session_" + std::to_string(getpid());
    test_server server;
    server.start(2);
    std::string first = s_client(server.port, "-servername pbx.example.com -tls1_2 -sess_out " + session);
    EXPECT_NE(first.find("New, TLSv1.2"), std::string::npos) << first;
    std::string second = s_client(server.port, "-servername pbx.example.com -tls1_2 -sess_in " + session);
    EXPECT_NE(second.find("Reused, TLSv1.2"), std::string::npos) << second;
    EXPECT_NE(second.find("echo:hello"), std::string::npos) << second;
    unlink(session.c_str());
    // The server thread writes the cache until it has served both: wait for
    // it before emptying the cache under it.
    server.thread.join();
    clear_tls_sessions();
}

TEST(openssl_interop, gnutls_cli_connects)
{
    load_engine_certificates();
    test_server server;
    server.start(1);
    std::string out = run_command("echo hello | gnutls-cli --port " + std::to_string(server.port) +
                                  " --x509cafile " + data_path("ca.pem") +
                                  " --sni-hostname pbx.example.com --verify-hostname pbx.example.com 127.0.0.1");
    EXPECT_NE(out.find("Handshake was completed"), std::string::npos) << out;
    EXPECT_NE(out.find("echo:hello"), std::string::npos) << out;
}

TEST(openssl_interop, our_client_against_s_server_with_a_key_log)
{
    load_engine_certificates();
    // Reserved for this test process: a port-0 bind closed again could be
    // taken by another process before s_server binds it.
    const int port = reserved_test_port();
    std::string key_log = "/tmp/tls_engine_keylog_" + std::to_string(getpid());
    peer_process s_server("openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                          data_path("server.pem") + " -key " + data_path("server.key") +
                          " -tls1_2 -www -keylogfile " + key_log);
    s_server.wait_for_output("ACCEPT", 5000);

    int fd = connect_loopback_tcp(port);
    ASSERT_GE(fd, 0);
    tls_connection c;
    configure(c);
    c.set_server_name("pbx.example.com");
    c.set_log_prefix("client");
    c.start_client();
    std::string answer = drive_stream(c, fd, "GET / HTTP/1.0\r\n\r\n", "</html>", 10000);
    close(fd);
    EXPECT_TRUE(c.is_established());
    EXPECT_NE(answer.find("HTTP/1.0 200 ok"), std::string::npos) << answer;
    // s_server's key log holds our client random with our master secret.
    std::ifstream in(key_log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("CLIENT_RANDOM " + str_to_hex(c.security_parameters.client_random) + " " +
                        str_to_hex(c.security_parameters.master_secret)),
              std::string::npos)
        << text;
    unlink(key_log.c_str());

    // A host name the certificate does not hold: an alert and the log line,
    // and no application data leaves.
    tls_log_capture log;
    int fd2 = connect_loopback_tcp(port);
    ASSERT_GE(fd2, 0);
    tls_connection wrong;
    configure(wrong);
    wrong.set_server_name("wrong.example.com");
    wrong.set_log_prefix("client");
    wrong.start_client();
    drive_stream(wrong, fd2, "GET / HTTP/1.0\r\n\r\n", "", 5000);
    close(fd2);
    EXPECT_TRUE(wrong.failed);
    EXPECT_TRUE(log.contains(
        "client: Certificate for wrong.example.com could not be verified with pbx.example.com *.example.org"));
    EXPECT_FALSE(wrong.pending_plaintext.length() == 0 && wrong.is_established());
}

namespace {

// A loopback TCP port for a peer server to take, reserved for this test
// process so that no other test's port-0 bind can take it first.
int free_tcp_port()
{
    return reserved_test_port();
}

} // namespace

TEST(openssl_interop, our_client_reaches_servers_that_speak_only_tls10_or_tls11)
{
    // Servers limited to TLS 1.0 or 1.1 with their default suites choose an
    // ECDHE suite with SHA-1 from our list; the client takes it.
    load_engine_certificates();
    struct {
        const char* what;
        std::string command; // %PORT% replaced
        std::string ready;
        std::string request, answer;
        const char* version;
    } peers[] = {
        {"openssl s_server -tls1_1",
         "openssl s_server -accept 127.0.0.1:%PORT% -cert " + data_path("server.pem") + " -key " +
             data_path("server.key") + " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' -www",
         "ACCEPT", "GET / HTTP/1.0\r\n\r\n", "</HTML>", "0302"},
        {"gnutls-serv at TLS 1.0",
         "gnutls-serv --port %PORT% --x509certfile " + data_path("server.pem") + " --x509keyfile " +
             data_path("server.key") + " --priority 'NORMAL:-VERS-ALL:+VERS-TLS1.0' --echo",
         // It prints the address before it listens and "...done" after.
         "...done", "hello\n", "hello", "0301"},
    };
    for (auto& peer : peers) {
        int port = free_tcp_port();
        std::string command = peer.command;
        command.replace(command.find("%PORT%"), 6, std::to_string(port));
        peer_process server(command);
        server.wait_for_output(peer.ready, 20000);
        int fd = connect_loopback_tcp(port);
        ASSERT_GE(fd, 0) << peer.what;
        tls_log_capture log;
        tls_connection c;
        configure(c);
        c.set_server_name("pbx.example.com");
        c.set_log_prefix("client");
        c.start_client();
        std::string answer = drive_stream(c, fd, peer.request, peer.answer, 20000);
        close(fd);
        EXPECT_TRUE(c.is_established()) << peer.what << "\n" << server.output();
        EXPECT_EQ(str_to_hex(c.version), peer.version) << peer.what;
        EXPECT_TRUE(suite_is_ecdhe(c.cipher_suite)) << peer.what << " " << str_to_hex(c.cipher_suite);
        EXPECT_NE(answer.find(peer.answer), std::string::npos) << peer.what << "\n" << answer;
        EXPECT_FALSE(log.contains("not offered")) << peer.what;
    }
}

TEST(openssl_interop, our_client_sends_its_chain_to_a_server_that_lists_the_root_of_it)
{
    // A server that wants a client certificate names the authorities it
    // accepts; openssl s_server names those of its -CAfile. Our domain's
    // chain is taken when the server names the issuer of any certificate of
    // it: the leaf's own issuer, or the root above our intermediate.
    load_engine_certificates();
    const std::string dir = "/tmp/tls_client_chain_" + std::to_string(getpid());
    run_command("rm -rf " + dir + "; mkdir " + dir);
    {
        std::ofstream ext(dir + "/ca.ext");
        ext << "basicConstraints=critical,CA:true\n";
    }
    // One command per key, each well inside the helper's time limit.
    auto step = [&](const std::string& command) {
        const std::string out = run_command("cd " + dir + " && " + command + " && echo made");
        EXPECT_NE(out.find("made\n"), std::string::npos) << command << "\n" << out;
        return out.find("made\n") != std::string::npos;
    };
    for (const char* ca : {"root", "stranger"})
        ASSERT_TRUE(step(std::string("openssl req -x509 -newkey rsa:2048 -nodes -keyout ") + ca + ".key -out " + ca +
                         ".pem -days 30 -subj /CN=" + ca + "-ca -extensions v3_ca"));
    auto issue = [&](const char* who, const char* issuer, const char* extensions) {
        return step(std::string("openssl req -newkey rsa:2048 -nodes -keyout ") + who + ".key -out " + who +
                    ".csr -subj /CN=" + who + ".example.com && openssl x509 -req -in " + who + ".csr -CA " + issuer +
                    ".pem -CAkey " + issuer + ".key -CAcreateserial -out " + who + ".pem -days 30 " + extensions);
    };
    ASSERT_TRUE(issue("int", "root", "-extfile ca.ext"));
    ASSERT_TRUE(issue("direct", "root", ""));
    ASSERT_TRUE(issue("chained", "int", ""));
    ASSERT_TRUE(step("cat int.pem >> chained.pem"));
    auto file = [&](const std::string& name) { return from_std(run_command("cat " + dir + "/" + name)); };
    for (const char* who : {"direct", "chained"}) {
        const std::string name = std::string(who) + ".example.com";
        ASSERT_FALSE(add_certificate("domain", from_std(name), file(std::string(who) + ".pem"),
                                     file(std::string(who) + ".key"))
                         .chain.empty())
            << who;
    }
    struct {
        const char* domain;
        const char* authorities; // the server's -CAfile
        bool connects;
    } cases[] = {
        {"direct.example.com", "root.pem", true},
        {"chained.example.com", "root.pem", true},
        {"chained.example.com", "int.pem", true},
        {"chained.example.com", "stranger.pem", false},
    };
    for (const auto& cc : cases) {
        const int port = free_tcp_port();
        peer_process s_server("openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                              data_path("server.pem") + " -key " + data_path("server.key") + " -tls1_2 -www" +
                              " -Verify 3 -verify_return_error -partial_chain -CAfile " + dir + "/" + cc.authorities);
        s_server.wait_for_output("ACCEPT", 20000);
        const int fd = connect_loopback_tcp(port);
        ASSERT_GE(fd, 0);
        tls_connection c;
        configure(c);
        c.set_server_name("pbx.example.com");
        c.set_domain(cc.domain);
        c.set_log_prefix("client");
        c.start_client();
        const std::string answer = drive_stream(c, fd, "GET / HTTP/1.0\r\n\r\n", "</html>", 20000);
        close(fd);
        EXPECT_EQ(answer.find("HTTP/1.0 200 ok") != std::string::npos, cc.connects)
            << cc.domain << " " << cc.authorities << "\n" << answer << s_server.output();
        EXPECT_EQ(c.client_certificate_sent, cc.connects) << cc.domain << " " << cc.authorities;
    }
    run_command("rm -rf " + dir);
}

TEST(openssl_interop, client_offering_only_sha384_signatures_connects)
{
    load_engine_certificates();
    test_server server;
    server.start(1);
    std::string out = s_client(server.port, "-servername pbx.example.com -tls1_2 -sigalgs RSA+SHA384");
    EXPECT_NE(out.find("Peer signature type: RSA"), std::string::npos) << out;
    EXPECT_NE(out.find("Peer signing digest: SHA384"), std::string::npos) << out;
    EXPECT_NE(out.find("echo:hello"), std::string::npos) << out;
}

TEST(openssl_interop, fallback_below_our_highest_version_gets_alert_86)
{
    load_engine_certificates();
    test_server server;
    server.start(1);
    std::string out =
        s_client(server.port, "-servername pbx.example.com -tls1_1 -fallback_scsv -cipher DEFAULT@SECLEVEL=0");
    EXPECT_NE(out.find("inappropriate fallback"), std::string::npos) << out;
    EXPECT_EQ(out.find("echo:hello"), std::string::npos) << out;
}

TEST(openssl_interop, a_tls11_session_is_not_resumed_under_tls12)
{
    load_engine_certificates();
    clear_tls_sessions();
    std::string session = "/tmp/tls_engine_session11_" + std::to_string(getpid());
    test_server server;
    server.start(2);
    std::string first = s_client(server.port, "-servername pbx.example.com -tls1_1 -cipher DEFAULT@SECLEVEL=0 "
                                              "-sess_out " + session);
    EXPECT_NE(first.find("Protocol  : TLSv1.1"), std::string::npos) << first;
    std::string second = s_client(server.port, "-servername pbx.example.com -sess_in " + session);
    EXPECT_NE(second.find("New, TLSv1.2"), std::string::npos) << second;
    EXPECT_EQ(second.find("Reused"), std::string::npos) << second;
    EXPECT_NE(second.find("echo:hello"), std::string::npos) << second;
    unlink(session.c_str());
    server.thread.join();
    clear_tls_sessions();
}

namespace {

// Runs our DTLS endpoint over a UDP socket connected to the peer until the
// keys are ready or the time is up, sending flights as the owner does.
bool drive_dtls(tls_connection& c, int fd, int ms)
{
    auto send_flight = [&] {
        c.flight_ready = false;
        for (const str& record : c.take_flight())
            (void)!send(fd, record.data(), static_cast<size_t>(record.length()), 0);
    };
    auto start = std::chrono::steady_clock::now();
    auto last_send = start;
    if (c.flight_ready)
        send_flight();
    int interval = 1;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            char buffer[65536];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                c.receive_dtls(str(buffer, static_cast<int>(n)));
        }
        if (c.flight_ready) {
            send_flight();
            last_send = std::chrono::steady_clock::now();
        }
        if (c.srtp_keys_ready && !c.flight_ready) {
            // Linger briefly so that a lost last flight can still be resent.
            if (std::chrono::steady_clock::now() - last_send > std::chrono::milliseconds(300))
                return true;
        } else if (std::chrono::steady_clock::now() - last_send > std::chrono::seconds(interval)) {
            send_flight();
            last_send = std::chrono::steady_clock::now();
            interval *= 2;
        }
        if (c.failed)
            return false;
    }
    return c.srtp_keys_ready;
}

std::string keying_material(const std::string& output)
{
    std::smatch m;
    if (std::regex_search(output, m, std::regex("Keying material: ([0-9A-F]+)")))
        return m[1];
    return std::string();
}

const char* srtp_options = " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60";

} // namespace

struct dtls_interop_case {
    const char* openssl_version;
    const char* our_max;
};

class dtls_interop : public ::testing::TestWithParam<dtls_interop_case> {};

TEST_P(dtls_interop, openssl_client_and_our_server_export_the_same_keys)
{
    load_engine_certificates();
    // The certificate request names the client-certificate authorities.
    certificate authority;
    ASSERT_TRUE(authority.load("default", engine_file("ca.pem"), str()));
    set_client_ca_names({der_encode(0x30, authority.get_subject_der())});
    int port = 0;
    int fd = bind_loopback_udp(port);
    peer_process s_client(std::string("openssl s_client -connect 127.0.0.1:") + std::to_string(port) + " -" +
                          GetParam().openssl_version + " -cipher DEFAULT@SECLEVEL=0" + srtp_options + " -cert " +
                          data_path("client_ec.pem") + " -key " + data_path("client_ec.key") + " -ign_eof");
    // The first datagram tells us the peer's address.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    char buffer[65536];
    ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    ASSERT_GT(n, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&peer), peer_length);
    tls_log_capture log;
    tls_connection server;
    server.set_domain("pbx.example.com");
    server.enable_dtls();
    configure(server, "tls10", GetParam().our_max);
    server.set_log_prefix("server");
    const int peer_port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    server.set_dtls_peer_address(from_std("127.0.0.1:" + std::to_string(peer_port)));
    server.receive_dtls(str(buffer, static_cast<int>(n)));
    // The first hello gets only a cookie; the handshake goes on with the
    // repeated hello that carries it.
    EXPECT_TRUE(log.contains("DTLS server: Send Hello Verify Request"));
    EXPECT_FALSE(log.contains("DTLS server: Send Server Hello"));
    EXPECT_TRUE(drive_dtls(server, fd, 10000));
    EXPECT_TRUE(log.contains("DTLS server: Send Server Hello"));
    s_client.wait_for_output("Keying material", 5000);
    std::string theirs = keying_material(s_client.output());
    std::string ours = str_to_hex(server.srtp_key_material);
    for (char& ch : ours)
        ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(theirs, ours) << s_client.output();
    EXPECT_EQ(ours.size(), 120u);
    EXPECT_EQ(str_to_hex(server.srtp_profile), "0001");
    // The peer's certificate is known by the fingerprint SDP would carry.
    std::string fingerprint = run_command("openssl x509 -in " + data_path("client_ec.pem") +
                                          " -noout -fingerprint -sha256");
    size_t eq = fingerprint.find('=');
    ASSERT_NE(eq, std::string::npos);
    std::string expected = fingerprint.substr(eq + 1, 95);
    EXPECT_TRUE(server.peer_fingerprint_matches(from_std("sha-256 " + expected))) << to_std(server.peer_fingerprint);
    const std::string said = s_client.output();
    const size_t names = said.find("Acceptable client certificate CA names");
    ASSERT_NE(names, std::string::npos) << said;
    EXPECT_NE(said.find("CN = PBX Engine Test CA", names), std::string::npos) << said;
    set_client_ca_names({});
    close(fd);
}

TEST_P(dtls_interop, our_client_and_openssl_server_export_the_same_keys)
{
    load_engine_certificates();
    // Reserved, as for the key log test's s_server above.
    const int port = reserved_test_port();
    peer_process s_server(std::string("sleep 20 | openssl s_server -accept 127.0.0.1:") + std::to_string(port) + " -" +
                          GetParam().openssl_version + " -cipher DEFAULT@SECLEVEL=0" + srtp_options + " -cert " +
                          data_path("server.pem") + " -key " + data_path("server.key"));
    s_server.wait_for_output("ACCEPT", 5000);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    tls_connection client;
    client.set_domain("pbx.example.com");
    client.enable_dtls();
    configure(client, "tls10", GetParam().our_max);
    client.set_log_prefix("client");
    client.start_dtls(true);
    EXPECT_TRUE(drive_dtls(client, fd, 10000));
    s_server.wait_for_output("Keying material", 5000);
    std::string theirs = keying_material(s_server.output());
    std::string ours = str_to_hex(client.srtp_key_material);
    for (char& ch : ours)
        ch = static_cast<char>(toupper(ch));
    EXPECT_EQ(theirs, ours) << s_server.output();
    EXPECT_EQ(ours.size(), 120u);
    EXPECT_EQ(str_to_hex(client.srtp_profile), "0001");
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(versions, dtls_interop,
                         ::testing::Values(dtls_interop_case{"dtls1_2", "max"}, dtls_interop_case{"dtls1", "tls10"}),
                         [](const ::testing::TestParamInfo<dtls_interop_case>& info) {
                             return std::string(info.param.openssl_version);
                         });
