// Outbound SIP connections: packets queued before the socket connects leave
// in order, over TLS once the client handshake is done, against this
// system's own TLS server on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/tlv_message.h"
#include "sip/sip_client_connection.h"
#include "system/threads.h"
#include "support/loopback.h"
#include "tls/builtin_certificates.h"
#include "tls/certificate_store.h"

namespace {

str data_file(const char* name)
{
    std::ifstream in(std::string(PBX_TEST_DATA) + "/tls_engine/" + name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string s = buffer.str();
    return str(s.data(), static_cast<int>(s.size()));
}

str pieces(const char* start_line, const char* call_id)
{
    return tlv_encode(54, str(start_line) + "\r\n") +
           tlv_encode(61, str("Via: SIP/2.0/{x-pre-trans} {x-pre-adr}:{x-pre-port}\r\n")) +
           tlv_encode(59, str("Call-ID: ") + call_id + "\r\n") + tlv_encode(88, str("OPTIONS")) +
           tlv_encode(60, str("Content-Length"));
}

// Accepts one connection and returns the plaintext it received, with TLS
// when secure, until two Call-IDs arrived or time ran out.
std::string serve_once(int listen_fd, bool secure, std::string& first_bytes)
{
    pollfd p{listen_fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1)
        return std::string();
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    tls_connection c;
    c.set_parameters("tls10", "max", "tls10", "max", "tls10", "max", "false", "");
    c.set_domain("pbx.example.com");
    std::string text;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 50) != 1)
            continue;
        char buffer[16384];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (first_bytes.empty())
            first_bytes.assign(buffer, static_cast<size_t>(n));
        if (!secure) {
            text.append(buffer, static_cast<size_t>(n));
        } else {
            str plain = c.receive(str(buffer, static_cast<int>(n)));
            text.append(plain.data(), static_cast<size_t>(plain.length()));
            str out = c.send(str());
            if (!out.is_empty() && write(fd, out.data(), static_cast<size_t>(out.length())) != out.length())
                break;
        }
        if (text.find("call-two") != std::string::npos)
            break;
    }
    close(fd);
    return text;
}

// The main loop's part: flush when writable, feed TLS what arrives.
void run_client(sip_client_connection& c, int ms)
{
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
        short events = POLLIN;
        if (!c.connected || c.socket.has_output())
            events |= POLLOUT;
        pollfd p{c.socket.get_fd(), events, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        if (p.revents & POLLOUT)
            flush_sip_client_queue(c);
        if (p.revents & POLLIN) {
            str bytes = c.socket.receive();
            if (bytes.is_empty())
                return;
            if (c.secure) {
                c.tls.receive(bytes);
                c.socket.send(c.tls.send(str()));
            }
        }
    }
}

void load_certificates()
{
    static bool loaded = [] {
        load_default_certificates();
        add_certificate("domain", "pbx.example.com", data_file("server.pem"), data_file("server.key"));
        add_certificate("server", "PBX Engine Test CA", data_file("ca.pem"), str());
        return true;
    }();
    (void)loaded;
}

} // namespace

class sip_client_connection_test : public ::testing::TestWithParam<bool> {};

TEST_P(sip_client_connection_test, packets_queued_before_the_connect_leave_in_order)
{
    const bool secure = GetParam();
    load_certificates();
    ctrl_run_mutex.lock("sip_client_connection_test", 1);
    int port = 0;
    int listen_fd = listen_loopback_tcp(port, 4);
    std::string first_bytes;
    std::string received;
    std::thread server([&] { received = serve_once(listen_fd, secure, first_bytes); });

    sip_client_connection c;
    c.secure = secure;
    c.server_name = "pbx.example.com";
    c.socket.connect(ip_address(str("\x7f\x00\x00\x01", 4), port), true);
    c.send_packet(0, 1024, pieces("OPTIONS sip:a@pbx.example.com SIP/2.0", "call-one"), str());
    c.send_packet(0, 1024, pieces("OPTIONS sip:b@pbx.example.com SIP/2.0", "call-two"), str());
    EXPECT_EQ(c.queue.size(), 2u);
    run_client(c, 3000);
    server.join();
    close(listen_fd);
    ctrl_run_mutex.unlock("sip_client_connection_test", 2);

    EXPECT_TRUE(c.connected);
    EXPECT_TRUE(c.queue.empty());
    size_t one = received.find("OPTIONS sip:a@pbx.example.com SIP/2.0\r\n");
    size_t two = received.find("OPTIONS sip:b@pbx.example.com SIP/2.0\r\n");
    ASSERT_NE(one, std::string::npos) << received;
    ASSERT_NE(two, std::string::npos) << received;
    EXPECT_LT(one, two);
    EXPECT_NE(received.find(secure ? "Via: SIP/2.0/tls 127.0.0.1:" : "Via: SIP/2.0/tcp 127.0.0.1:"), std::string::npos)
        << received;
    if (secure) {
        // The first bytes on the wire are the Client Hello.
        ASSERT_GE(first_bytes.size(), 6u);
        EXPECT_EQ(first_bytes[0], 22);
        EXPECT_EQ(first_bytes[5], 1);
        EXPECT_TRUE(c.tls.is_established());
        EXPECT_EQ(std::string(c.tls.peer_name.data(), static_cast<size_t>(c.tls.peer_name.length())),
                  "pbx.example.com");
    }
}

INSTANTIATE_TEST_SUITE_P(transports, sip_client_connection_test, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "tls" : "tcp"; });
