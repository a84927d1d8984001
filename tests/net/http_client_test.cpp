#include "net/http_client.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/timer.h"
#include "net_log_fixture.h"
#include "net_peer_fixture.h"
#include "server/dns_lookup.h"
#include "support/web_pump.h"
#include "system/registry.h"
#include "system/threads.h"
#include "tls/certificate_store.h"
#include "tls/certificate_store.h"
#include "tls/tls_stream.h"

namespace {

std::string s(const str& v)
{
    return std::string(v.data(), static_cast<size_t>(v.length()));
}

struct answer {
    std::string context;
    std::string host;
    std::string resource;
    int status = 0;
    std::string body;
    http_headers headers;
};

std::vector<answer> answers;

// Real peers answer at once on an idle machine; these limits only bound a
// test that has already failed, so they are generous.
constexpr int answer_limit_ms = 60000;
// The client's own connect and read time-outs toward a real peer.
constexpr int peer_timeout_ms = 60000;
// openssl s_server, told to take a free port, names it on this line.
const char* const openssl_ready = "ACCEPT 127.0.0.1:";

void record_answer(const str& context, const str& host, const str& resource, int status, const str& body,
                   const http_headers& headers)
{
    answers.push_back(answer{s(context), s(host), s(resource), status, s(body), headers});
}

// A request queued from inside a callback, to the same host.
str chained_host;
void chain_answer(const str& context, const str& host, const str& resource, int status, const str& body,
                  const http_headers& headers)
{
    record_answer(context, host, resource, status, body, headers);
    if (!chained_host.is_empty())
        http_get(0, "chained", "http", chained_host, "/count", record_answer);
    chained_host.clear();
}

std::string data_path(const char* name)
{
    return std::string(PBX_TEST_DATA) + "/" + name;
}

str read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return str(text.data(), static_cast<int>(text.size()));
}

// One pass of the control main loop over the web clients and the job
// queue, as the main thread and the job thread run them, until done()
// holds or the time is up.
bool pump(const std::function<bool()>& done, int max_ms)
{
    return pump_web_clients(done, max_ms);
}

bool answers_at_least(size_t n)
{
    return answers.size() >= n;
}

class http_client_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        answers.clear();
        ctrl_write_registry(setting::max_web_requests, "500", false);
        start_test_log();
    }
    void TearDown() override
    {
        // Let every host run out its timer and leave the table.
        for (auto& [key, host] : webclient_hosts)
            host.timer.clear();
        pump([] { return webclient_hosts.empty(); }, answer_limit_ms);
        EXPECT_TRUE(webclient_hosts.empty());
        stop_test_log();
    }

    static str loopback(int port) { return str(("127.0.0.1:" + std::to_string(port)).c_str()); }
};

} // namespace

TEST_F(http_client_test, get_from_python_http_server)
{
    peer_process server({python3_program, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                         data_path("datafile")},
                        "port ");
    ASSERT_GT(server.port(), 0);
    const str url = str(("http://127.0.0.1:" + std::to_string(server.port()) + "/pbxwebai/cdr.htm").c_str());
    http_get_url(0, "ctx", url, record_answer);
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "<html><body>CDR</body></html>\n");
    EXPECT_EQ(answers[0].context, "ctx");
    EXPECT_EQ(answers[0].resource, "/pbxwebai/cdr.htm");
    EXPECT_EQ(s(answers[0].headers.get("content-length")), "30");

    http_get_url(0, "missing", str(("http://127.0.0.1:" + std::to_string(server.port()) + "/nothing").c_str()),
                 record_answer);
    ASSERT_TRUE(pump([] { return answers_at_least(2); }, answer_limit_ms));
    EXPECT_EQ(answers[1].status, 404);
    EXPECT_TRUE(test_log_contains(": Return code 200 (30 bytes)"));
}

TEST_F(http_client_test, scenario_answers)
{
    peer_process server({python3_program, "-u", data_path("http_scenario_server.py")}, "");
    ASSERT_GT(server.port(), 0);
    struct scenario {
        const char* path;
        int status;
        const char* body;
    };
    const std::vector<scenario> scenarios = {
        {"/chunked", 200, "chunked responder!"},
        // The final answer in the same read as the interim one.
        {"/continue", 200, "after continue"},
        // Shorter than its Content-Length, then closed: an error.
        {"/short", 500, ""},
        {"/badchunk", 500, ""},
        {"/close", 200, "closing"},
    };
    for (const scenario& c : scenarios) {
        answers.clear();
        http_get(0, c.path, "http", loopback(server.port()), c.path, record_answer);
        ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms)) << c.path;
        EXPECT_EQ(answers[0].status, c.status) << c.path;
        EXPECT_EQ(answers[0].body, c.body) << c.path;
        // Let the host leave the table, so every scenario opens its own
        // connection.
        for (auto& [key, host] : webclient_hosts)
            host.timer.clear();
        pump([] { return webclient_hosts.empty(); }, answer_limit_ms);
    }
}

TEST_F(http_client_test, queued_requests_share_the_connection)
{
    peer_process server({python3_program, "-u", data_path("http_scenario_server.py")}, "");
    ASSERT_GT(server.port(), 0);
    for (int i = 0; i < 3; i++)
        http_get(0, "n", "http", loopback(server.port()), "/count", record_answer);
    EXPECT_TRUE(test_log_contains("1 more requests pending to 127.0.0.1:"));
    EXPECT_TRUE(test_log_contains("2 more requests pending to 127.0.0.1:"));
    ASSERT_TRUE(pump([] { return answers_at_least(3); }, answer_limit_ms));
    EXPECT_EQ(answers[0].body, "1");
    EXPECT_EQ(answers[1].body, "2");
    EXPECT_EQ(answers[2].body, "3");

    // A request queued from a callback goes out on the same connection;
    // after Connection: close the next one opens a new connection.
    answers.clear();
    chained_host = loopback(server.port());
    http_get(0, "first", "http", loopback(server.port()), "/count", chain_answer);
    ASSERT_TRUE(pump([] { return answers_at_least(2); }, answer_limit_ms));
    EXPECT_EQ(answers[1].context, "chained");
    EXPECT_EQ(std::stoi(answers[1].body), std::stoi(answers[0].body) + 1);

    answers.clear();
    http_get(0, "c", "http", loopback(server.port()), "/close", record_answer);
    http_get(0, "n", "http", loopback(server.port()), "/count", record_answer);
    ASSERT_TRUE(pump([] { return answers_at_least(2); }, answer_limit_ms));
    EXPECT_EQ(answers[0].body, "closing");
    EXPECT_EQ(answers[1].body, "1");

    const str report = web_requests_size();
    EXPECT_NE(s(report).find("{\"count\":0,\"counters\":[{\"127.0.0.1:"), std::string::npos) << s(report);
}

TEST_F(http_client_test, request_text_on_the_wire)
{
    peer_process server({python3_program, "-u", data_path("http_scenario_server.py")}, "");
    ASSERT_GT(server.port(), 0);
    http_headers headers;
    headers.add("Authorization", "Bearer secret-token-123", 1);
    headers.add("Content-Type", "text/plain");
    http_client_request_full(0, "echo", "http", loopback(server.port()), "/echo?q=1", "POST", "the body", headers,
                             record_answer, peer_timeout_ms, peer_timeout_ms, 1, true, true, "/echo");
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    const std::string expected = "POST /echo?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                 "\r\nAuthorization: Bearer secret-token-123\r\nContent-Type: text/plain\r\n"
                                 "Content-Length: 8\r\n\r\nthe body";
    EXPECT_EQ(answers[0].body, expected);
    // The log shows the request with its log path and never the token, not
    // even in the echoed answer.
    const std::string log = test_log_all();
    EXPECT_EQ(log.find("secret-token-123"), std::string::npos) << log;
    EXPECT_NE(log.find("POST /echo HTTP/1.1\r\nHost: 127.0.0.1"), std::string::npos) << log;
}

TEST_F(http_client_test, upload_file)
{
    peer_process server({python3_program, "-u", data_path("http_scenario_server.py")}, "");
    ASSERT_GT(server.port(), 0);
    const std::string path = scratch_path("http_client_upload.txt");
    std::string content(150000, 'u');
    content += "end";
    std::ofstream(path, std::ios::binary) << content;
    http_upload_file(0, "up", "http", loopback(server.port()), "/echo", "PUT", http_headers(), record_answer,
                     str(path.c_str()), 1);
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].resource, path);
    EXPECT_NE(answers[0].body.find("Content-Length: 150003\r\n\r\n" + content), std::string::npos) << answers[0].body.substr(0, 400);
    std::remove(path.c_str());

    answers.clear();
    http_upload_file(0, "up", "http", loopback(server.port()), "/echo", "PUT", http_headers(), record_answer,
                     str((path + ".missing").c_str()), 1);
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_NE(answers[0].body.find("Content-Length: 0\r\n\r\n"), std::string::npos);
}

TEST_F(http_client_test, silent_server_times_out_after_every_attempt)
{
    silent_listener listener;
    ASSERT_GT(listener.port(), 0);
    const time_ns start = monotonic_now();
    http_client_request_full(0, "t", "http", loopback(listener.port()), "/", "GET", str(), http_headers(),
                             record_answer, 150, 150, 3, true, true, str());
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_EQ(answers[0].status, 408);
    EXPECT_EQ(answers[0].body, "");
    EXPECT_GE(ns_diff_ms(monotonic_now(), start), 3 * 150 - 20);
    int timeouts = 0, connects = 0;
    for (const std::string& line : test_log_lines()) {
        timeouts += line.find(": Timeout") != std::string::npos;
        connects += line.find(": Connect to 127.0.0.1") != std::string::npos;
    }
    EXPECT_EQ(timeouts, 3);
    EXPECT_EQ(connects, 3);
}

TEST_F(http_client_test, refused_connection_gives_500)
{
    const int port = closed_port();
    ASSERT_GT(port, 0);
    http_client_request_full(0, "r", "http", loopback(port), "/", "GET", str(), http_headers(), record_answer, 3000,
                             3000, 1, true, true, str());
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_EQ(answers[0].status, 500);
}

TEST_F(http_client_test, names_go_to_the_resolver)
{
    peer_process server({python3_program, "-u", data_path("http_scenario_server.py")}, "");
    ASSERT_GT(server.port(), 0);
    const str host = str(("service.example:" + std::to_string(server.port())).c_str());
    const str key = str("http:") + host;
    http_get(0, "dns", "http", host, "/count", record_answer);
    EXPECT_EQ(s(dns_last_lookup_name), "service.example");
    EXPECT_EQ(s(dns_last_lookup_type), "a");
    EXPECT_EQ(s(dns_last_lookup_id), "wc " + s(key));
    // No IPv4 address: the IPv6 look-up follows.
    webclient_on_dns_answer(key, "a", "service.example", str());
    EXPECT_EQ(s(dns_last_lookup_type), "aaaa");
    webclient_on_dns_answer(key, "aaaa", "service.example", "127.0.0.1");
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "1");

    // Neither address type: 404.
    answers.clear();
    http_get(0, "dns", "http", "nowhere.example:80", "/", record_answer);
    webclient_on_dns_answer("http:nowhere.example:80", "a", "nowhere.example", str());
    webclient_on_dns_answer("http:nowhere.example:80", "aaaa", "nowhere.example", str());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 404);
    // An answer for a host that is gone is dropped.
    webclient_on_dns_answer("http:gone.example:80", "a", "gone.example", "127.0.0.1");
}

TEST_F(http_client_test, ipv6_literal)
{
    peer_process server({python3_program, "-u", data_path("http_scenario_server.py"), "--ipv6"}, "");
    if (server.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback";
    http_get_url(0, "v6", str(("http://[::1]:" + std::to_string(server.port()) + "/echo").c_str()), record_answer);
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_NE(answers[0].body.find("Host: [::1]:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
}

TEST_F(http_client_test, refusals_without_callback)
{
    http_get_url(0, "x", "ftp://host/file", record_answer);
    EXPECT_TRUE(test_log_contains("HTTP client: Cannot resolve URL ftp://host/file"));
    http_get(0, "x", "http", str(), "/", record_answer);
    EXPECT_TRUE(test_log_contains("HTTP address is empty"));
    http_get(0, "x", "http", "127.0.0.1:9", "/a\r\nX-Injected: 1", record_answer);
    EXPECT_TRUE(test_log_contains("with a line break in it"));

    // A full queue drops the request; its counter still counts it.
    silent_listener listener;
    ctrl_write_registry(setting::max_web_requests, "2", false);
    for (int i = 0; i < 3; i++)
        http_get(0, "q", "http", loopback(listener.port()), "/", record_answer);
    EXPECT_TRUE(test_log_contains("Too many webclient requests, dropping http://127.0.0.1:"));
    const str report = web_requests_size();
    EXPECT_NE(s(report).find("\"count\":2"), std::string::npos) << s(report);
    EXPECT_NE(s(report).find(":" + std::to_string(listener.port()) + "\":3}"), std::string::npos) << s(report);
    for (auto& [key, host] : webclient_hosts) {
        host.queue.clear();
        host.state = webclient_idle;
        host.socket.close();
    }
    EXPECT_TRUE(answers.empty());
}

TEST_F(http_client_test, https_get_with_the_certificate_checked)
{
    add_certificate("server", "PBX Engine Test CA", read_whole(data_path("tls_engine/ca.pem")), str());
    peer_process server({python3_program, "-u", data_path("https_test_server.py"), data_path("tls_engine/server.pem"),
                         data_path("tls_engine/server.key")},
                        "port ");
    ASSERT_GT(server.port(), 0);
    ctrl_run_mutex.lock("https_get_with_the_certificate_checked", 1);
    http_client_request_full(0, "s", "https", loopback(server.port()), "/", "GET", str(), http_headers(),
                             record_answer, peer_timeout_ms, peer_timeout_ms, 1, true, true, str());
    ctrl_run_mutex.unlock("https_get_with_the_certificate_checked", 2);
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "secure hello");
    remove_certificate("server", "PBX Engine Test CA");
}

TEST_F(http_client_test, https_to_a_silent_peer_times_out)
{
    silent_listener listener;
    http_client_request_full(0, "s", "https", loopback(listener.port()), "/", "GET", str(), http_headers(),
                             record_answer, 2000, 2000, 1, true, true, str());
    ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
    EXPECT_EQ(answers[0].status, 408);
}

// Against openssl s_server: with the certificate check on, a certificate
// that the client cannot accept ends the request before a byte of it
// reaches the server; with the check off the answer arrives.
TEST_F(http_client_test, https_against_openssl)
{
    tls_connection* probe = tls_stream_create();
    ASSERT_NE(probe, nullptr) << "no TLS stream for outbound connections";
    tls_stream_destroy(probe);
    const std::string key = scratch_path("https_test.key"), cert = scratch_path("https_test.crt");
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other.example -days 1 -keyout " + key +
                           " -out " + cert + " >/dev/null 2>&1")
                              .c_str()),
              0);

    {
        peer_process server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key,
                             "-naccept", "1"},
                            openssl_ready);
        const int port = server.port();
        ASSERT_GT(port, 0);
        http_headers headers;
        headers.add("Authorization", "Bearer never-sent", 1);
        http_client_request_full(0, "s", "https", loopback(port), "/secret", "GET", str(), headers, record_answer,
                                 peer_timeout_ms, peer_timeout_ms, 1, true, true, str());
        ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
        EXPECT_TRUE(answers[0].status == 503 || answers[0].status == 500) << answers[0].status;
        EXPECT_EQ(server.output(300).find("GET /secret"), std::string::npos);
    }
    answers.clear();
    {
        peer_process server({"openssl", "s_server", "-www", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key,
                             "-naccept", "1"},
                            openssl_ready);
        const int port = server.port();
        ASSERT_GT(port, 0);
        http_client_request_full(0, "s", "https", loopback(port), "/", "GET", str(), http_headers(), record_answer,
                                 peer_timeout_ms, peer_timeout_ms, 1, false, true, str());
        ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
        EXPECT_EQ(answers[0].status, 200);
        EXPECT_NE(answers[0].body.find("s_server"), std::string::npos);
    }
    answers.clear();
    {
        // A trusted certificate (pinned in the store under its issuer's
        // name) that names the address: the request waits for the check,
        // then goes out, and the answer arrives.
        const std::string key2 = scratch_path("https_ip.key"), cert2 = scratch_path("https_ip.crt");
        ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                               "subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
                               key2 + " -out " + cert2 + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        std::ifstream in(cert2);
        const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(add_certificate("server", "127.0.0.1", str(pem.c_str()), str()).names.empty());
        peer_process server({"openssl", "s_server", "-www", "-accept", "127.0.0.1:0", "-cert", cert2, "-key",
                             key2, "-naccept", "1"},
                            openssl_ready);
        const int port = server.port();
        ASSERT_GT(port, 0);
        http_client_request_full(0, "s", "https", loopback(port), "/", "GET", str(), http_headers(), record_answer,
                                 peer_timeout_ms, peer_timeout_ms, 1, true, true, str());
        ASSERT_TRUE(pump([] { return answers_at_least(1); }, answer_limit_ms));
        EXPECT_EQ(answers[0].status, 200) << test_log_all();
        EXPECT_NE(answers[0].body.find("s_server"), std::string::npos);
        remove_certificate("server", "127.0.0.1");
    }
}

// A large answer arrives in many reads (the main loop reads 32 KiB at a
// time). Each read must append in place, with room that doubles: a read
// that copies everything before it (because a view of the buffer was kept,
// or because growth past the largest pool class is exact) makes a 70 MB
// answer cost minutes of the main loop. The buffer's block is counted each
// time it moves; the answer is then checked whole.
TEST_F(http_client_test, a_large_answer_is_appended_in_place)
{
    struct framing_case {
        const char* name;
        int body_size;
        bool chunked;
        bool ends_with_close;
    };
    // 70 MB passes the largest pool class (64 MiB), where growth used to be
    // exact; the other framings read fewer bytes, still in hundreds of reads.
    const std::vector<framing_case> cases = {
        {"content-length", 70 << 20, false, false},
        {"chunked", 16 << 20, true, false},
        {"until-close", 16 << 20, false, true},
    };
    const int read_size = 32768;
    for (const framing_case& c : cases) {
        answers.clear();
        const int body_size = c.body_size;
        std::string wire = c.chunked         ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                           : c.ends_with_close ? "HTTP/1.1 200 OK\r\n\r\n"
                                               : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_size) +
                                                     "\r\n\r\n";
        std::string body;
        body.reserve(size_t(body_size));
        for (int i = 0; int(body.size()) < body_size; i++)
            body.append(std::to_string(i) + " ");
        body.resize(size_t(body_size));
        if (c.chunked) {
            // Chunks that do not line up with the reads.
            const size_t chunk = 50000;
            char size_line[32];
            for (size_t at = 0; at < body.size(); at += chunk) {
                const size_t n = std::min(chunk, body.size() - at);
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
                wire += size_line;
                wire.append(body, at, n);
                wire += "\r\n";
            }
            wire += "0\r\n\r\n";
        } else {
            wire += body;
        }

        webclient_host host;
        host.key = "http:big.example:80";
        webclient_request request;
        request.method = "GET";
        request.path = "/big";
        request.callback = record_answer;
        host.queue.push_back(request);
        host.state = webclient_waiting;
        int moves = 0, reads = 0;
        const unsigned char* block = nullptr;
        for (size_t at = 0; at < wire.size() && answers.empty(); at += read_size) {
            const size_t n = std::min(size_t(read_size), wire.size() - at);
            host.on_input(str(wire.data() + at, int(n)));
            reads++;
            if (!answers.empty() || host.receive_buffer.is_empty())
                continue;
            const unsigned char* now = host.receive_buffer.bytes();
            moves += now != block;
            block = now;
        }
        if (c.ends_with_close)
            host.on_disconnect();
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].status, 200) << c.name;
        EXPECT_TRUE(answers[0].body == body) << c.name << ": " << answers[0].body.size() << " bytes";
        // Doubling from 64 KiB to past 70 MB moves the block about a dozen
        // times; a copy per read would move it once for each of the reads
        // (512 to 2240 of them).
        EXPECT_LE(moves, 30) << c.name << ": " << reads << " reads";
    }
}

// The limit on an answer's size is applied as soon as the size is
// announced: the answer is refused at once, not read to its end first.
TEST_F(http_client_test, an_oversized_answer_is_refused_when_announced)
{
    const std::string over = std::to_string(http_max_response_bytes + 1);
    char chunk_line[32];
    std::snprintf(chunk_line, sizeof chunk_line, "%llx\r\n", static_cast<unsigned long long>(http_max_response_bytes));
    const std::vector<std::string> heads = {
        "HTTP/1.1 200 OK\r\nContent-Length: " + over + "\r\n\r\n",
        std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n") + chunk_line,
    };
    for (const std::string& head : heads) {
        answers.clear();
        webclient_host host;
        host.key = "http:big.example:80";
        webclient_request request;
        request.method = "GET";
        request.callback = record_answer;
        host.queue.push_back(request);
        host.state = webclient_waiting;
        host.on_input(str(head.data(), int(head.size())));
        ASSERT_EQ(answers.size(), 1u) << head;
        EXPECT_EQ(answers[0].status, 500) << head;
        EXPECT_TRUE(host.queue.empty());
    }
}

TEST(http_client, certificate_names)
{
    struct name_case {
        const char* certificate;
        const char* host;
        bool matches;
    };
    const std::vector<name_case> cases = {
        {"pbx.example.com", "pbx.example.com", true},
        {"PBX.example.com", "pbx.EXAMPLE.com", true},
        {"pbx.example.com", "other.example.com", false},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "A.Example.COM", true},
        // One label only, and not the bare domain.
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "example.com", false},
        {"*.example.com", "badexample.com", false},
        {"*.example.com", ".example.com", false},
        {"*.0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"", "", false},
        {"", "a", false},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(tls_stream_name_matches(c.certificate, c.host), c.matches) << c.certificate << " " << c.host;
}

TEST(http_client, empty_report)
{
    EXPECT_EQ(s(web_requests_size()).substr(0, 11), "{\"count\":0,");
}
