// The started program's web side under attack, each case as it was tried
// from outside: chunked bodies are decoded or refused and never answered
// twice, two Content-Lengths get 400; REST keeps answering while 1,500
// half-open connections from as many addresses are held; existing and
// missing accounts and domains look alike without credentials; ten large
// JSON bodies leave the memory where it was; truncated or otherwise
// invalid JSON changes nothing; a connection with "Connection: close"
// closes right after its answer; a request line without a version gets a
// proper status line; the session cookie stays on its site; the port
// options read address:port; and mutated SIP requests at fault are
// answered 400, not 500. Requests pipelined behind one that is answered
// later are answered after it, in order; an HTTP/1.1 request without Host,
// or any with two, gets 400.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "support/sanitizer_reports.h"
#include "system/system_fixture.h"

namespace {

const std::string peer_script = std::string(PBX_TEST_DATA) + "/system/http_peer.py";
const std::string mutation_script = std::string(PBX_TEST_DATA) + "/system/sip_mutation_answers.py";

// The resident set of the process in kB, 0 when unknown.
long resident_kb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

class web_attack_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    void start(const std::string& extra = "")
    {
        server = std::make_unique<served_pbx>([] {});
        domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"41", "secret-41", ""}}, {}, {});
        ASSERT_NE(domain, 0);
        std::string why;
        ASSERT_TRUE(start_rest_program(*server, sip_port, http_port, why, extra)) << why;
        ASSERT_EQ(curl("admin:", "POST", "rest/system/config", "{\"pw_pass\":\"Root-pw-1234\"}"), "200");
    }

    std::string curl(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "", const std::string& options = "")
    {
        return rest_curl(http_port, {.credentials = credentials, .method = method, .path = path, .body = body,
                                     .options = options});
    }

    // The raw bytes on one connection; what http_peer.py saw.
    std::string raw(const std::string& request)
    {
        write_whole("raw_request.bin", request);
        return run_command("timeout 60 /usr/bin/python3 " + peer_script + " raw " + std::to_string(http_port) +
                           " raw_request.bin 2>&1");
    }

    std::unique_ptr<served_pbx> server;
    int domain = 0;
    int sip_port = 0, http_port = 0;
};

const std::string admin = "admin:Root-pw-1234";

// A chunked POST is decoded (curl sends the domain list in chunks and the
// domain is there afterwards); a request that hides another one behind a
// framing that two readers could see differently gets one answer, and the
// hidden request none, whatever the trick.
TEST_F(web_attack_program, chunked_bodies_are_decoded_or_refused_never_answered_twice)
{
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(curl(admin, "POST", "rest/system/domains", "[\"chunked.test\"]", "-H 'Transfer-Encoding: chunked'"),
              "200")
        << rest_answer();
    EXPECT_EQ(curl(admin, "GET", "rest/system/domains"), "200");
    EXPECT_NE(rest_answer().find("\"chunked.test\""), std::string::npos) << rest_answer();

    const std::string hidden = "GET /rest/system/config HTTP/1.1\r\nHost: x\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx", hidden.size());
    const std::string chunked_hidden = size + ("\r\n" + hidden) + "\r\n0\r\n\r\n";
    struct smuggle_case {
        const char* name;
        std::string request;
        std::string status;  // of the one answer
    };
    const std::vector<smuggle_case> cases = {
        {"a chunked body holding a request",
         "POST /rest/system/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked_hidden,
         "HTTP/1.1 403 Permission Denied"},
        {"two lengths", "POST /rest/system/config HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: " +
                            std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
         "HTTP/1.1 400 Bad Request"},
        {"a length and chunks", "POST /rest/system/config HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
         "HTTP/1.1 400 Bad Request"},
        {"chunks written with a blank", "POST /rest/system/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n"
                                        "Content-Length: 5\r\n\r\n0\r\n\r\n" + hidden,
         "HTTP/1.1 400 Bad Request"},
        {"an unknown coding", "POST /rest/system/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" +
                                  chunked_hidden,
         "HTTP/1.1 501 Not Implemented"},
        {"a chunk size that is no number",
         "POST /rest/system/config HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0x" + (size + ("\r\n" + hidden)),
         "HTTP/1.1 400 Bad Request"},
    };
    for (const smuggle_case& k : cases) {
        const std::string out = raw(k.request);
        EXPECT_NE(out.find("answers 1\n" + k.status + "\n"), std::string::npos) << k.name << "\n" << out;
        EXPECT_NE(out.find("closed "), std::string::npos) << k.name << "\n" << out;
    }
}

// While 1,500 connections from as many addresses hold half a request head
// each (a byte now and then), a REST request from this machine and one from
// an address not seen before are answered, again and again.
// RFC 9112 section 9.3.2: the answers leave in the order of the requests,
// also behind a request whose answer comes from an outbound fetch
// (rest/system/http); RFC 9112 section 3.2 for Host.
TEST_F(web_attack_program, pipelined_requests_are_answered_in_order_and_host_is_required)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string pid = run_command("/usr/bin/python3 -u " + std::string(PBX_TEST_DATA) +
                                        "/http_scenario_server.py > scenario_port.txt 2>&1 & echo $!");
    ASSERT_TRUE(wait_until([] { return read_whole("scenario_port.txt").find('\n') != std::string::npos; }, 60000));
    const std::string port = read_whole("scenario_port.txt").substr(0, read_whole("scenario_port.txt").find('\n'));
    const std::string basic = "Authorization: Basic YWRtaW46Um9vdC1wdy0xMjM0\r\n";  // admin:Root-pw-1234
    const std::string fetch_body = "{\"url\":\"http://127.0.0.1:" + port + "/count\"}";
    const std::string fetch = "POST /rest/system/http HTTP/1.1\r\nHost: x\r\n" + basic +
                              "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(fetch_body.size()) + "\r\n\r\n" + fetch_body;
    const std::string missing = "GET /rest/nosuch HTTP/1.1\r\nHost: x\r\n" + basic + "\r\n";
    const std::string visibility = "GET /rest/system/visibility HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string fetched = "HTTP/1.1 200 Ok {\"code\":200,";
    const std::string shown = "HTTP/1.1 200 Ok {\"version\":";
    const std::string not_found = "HTTP/1.1 404 Not Found ";
    struct pipelined {
        const char* name;
        std::string requests;
        std::vector<std::string> answers;  // the start of each answer's line, in order
        const char* heads = "";            // the answers to HEAD requests (http_peer.py)
    } cases[] = {
        {"behind a fetch", fetch + missing + visibility, {fetched, not_found, shown}},
        {"two fetches", fetch + fetch + visibility, {fetched, fetched, shown}},
        {"behind REST", missing + missing + visibility, {not_found, not_found, shown}},
        {"no Host", "GET /rest/system/visibility HTTP/1.1\r\n\r\n" + visibility, {"HTTP/1.1 400 Bad Request "}},
        {"two Hosts", "GET /rest/system/visibility HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + visibility,
         {"HTTP/1.1 400 Bad Request "}},
        {"two Hosts in HTTP/1.0", "GET /rest/system/visibility HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n",
         {"HTTP/1.0 400 Bad Request "}},
        {"HTTP/1.0 without Host", "GET /rest/system/visibility HTTP/1.0\r\n\r\n", {"HTTP/1.0 200 Ok {\"version\":"}},
        // RFC 9110 9.3.2: the answer to a HEAD is a head alone, so the
        // next answer on the connection starts where that head ends.
        {"GET behind HEAD of a REST route", "HEAD /rest/system/visibility HTTP/1.1\r\nHost: x\r\n\r\n" + visibility,
         {"HTTP/1.1 200 Ok ", shown}, "0"},
        {"GET behind HEAD of a page", "HEAD /usr_index.htm HTTP/1.1\r\nHost: x\r\n\r\n" + visibility,
         {"HTTP/1.1 302 Moved Temporarily ", shown}, "0"},
        {"GET behind HEAD of a file", "HEAD /tftp/small.txt HTTP/1.1\r\nHost: x\r\n\r\n" + visibility,
         {"HTTP/1.1 200 Ok ", shown}, "0"},
        {"GET behind HEAD of a streamed file", "HEAD /tftp/large.bin HTTP/1.1\r\nHost: x\r\n\r\n" + visibility,
         {"HTTP/1.1 200 Ok ", shown}, "0"},
    };
    // Files of the phones' folder, one read whole and one streamed.
    run_command("mkdir -p tftp");
    write_whole("tftp/small.txt", std::string(1000, 's'));
    write_whole("tftp/large.bin", std::string(300000, 'l'));
    for (const pipelined& k : cases) {
        write_whole("raw_request.bin", k.requests);
        const std::string out = run_command("timeout 60 /usr/bin/python3 " + peer_script + " pipelined " +
                                            std::to_string(http_port) + " raw_request.bin " + k.heads + " 2>&1");
        std::vector<std::string> lines;
        for (size_t at = 0; at < out.size();) {
            const size_t end = out.find('\n', at);
            lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), k.answers.size() + 2) << k.name << "\n" << out;
        EXPECT_EQ(lines[0], "answers " + std::to_string(k.answers.size())) << k.name << "\n" << out;
        for (size_t i = 0; i < k.answers.size(); i++)
            EXPECT_EQ(lines[i + 1].rfind(k.answers[i], 0), 0u) << k.name << " answer " << i << "\n" << out;
        EXPECT_EQ(lines.back().rfind("closed ", 0), 0u) << k.name << "\n" << out;
    }
    kill(pid_t(std::stoi(pid)), SIGTERM);
    EXPECT_TRUE(served_pbx::output_has("refused (400 Bad Request): an HTTP/1.1 request without Host", 30000));
    EXPECT_TRUE(served_pbx::output_has("refused (400 Bad Request): more than one Host", 30000));
}

TEST_F(web_attack_program, rest_answers_while_half_open_connections_are_held)
{
    // The peer holds more descriptors than a shell's default allows.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
        files.rlim_cur = 4096;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    ASSERT_NO_FATAL_FAILURE(start());
    run_command("rm -f half_open.stop");
    run_command("(timeout 600 /usr/bin/python3 " + peer_script + " half-open " + std::to_string(http_port) +
                " 1500 10 540 21 half_open.stop > half_open.txt 2>&1 &)");
    ASSERT_TRUE(wait_until([] { return read_whole("half_open.txt").find("holding ") != std::string::npos; }, 300000))
        << read_whole("half_open.txt");
    const std::string holding = read_whole("half_open.txt");
    std::smatch held;
    ASSERT_TRUE(std::regex_search(holding, held, std::regex("holding ([0-9]+)")));
    EXPECT_GE(std::stoi(held[1].str()), 1400) << holding;
    // The peer holds 500 connections more than the program's limit, so some
    // 500 of its reconnections always wait in the kernel's queue of the
    // port; the program accepts one per pass of its loop, giving way for
    // it, and a request waits behind them. Under a sanitizer on a loaded
    // machine that takes more than half a minute.
    const auto domains = [&](const std::string& options) {
        return rest_curl(http_port, {.credentials = admin, .path = "rest/system/domains", .options = options,
                                     .max_seconds = 180});
    };
    for (int round = 0; round < 5; round++) {
        EXPECT_EQ(domains(""), "200") << round;
        EXPECT_EQ(domains("--interface 127.22." + std::to_string(round + 1) + ".9"), "200") << round;
    }
    EXPECT_EQ(read_whole("half_open.txt").find("done"), std::string::npos) << "the connections were held all along";
    // The peer holds them until told to stop, however long the rounds take.
    ASSERT_EQ(run_command("touch half_open.stop && echo stopped"), "stopped\n");
    ASSERT_TRUE(wait_until([] { return read_whole("half_open.txt").find("done") != std::string::npos; }, 300000));
    EXPECT_TRUE(served_pbx::output_has("closed to make room for", 10000));
}

// Without credentials (and with wrong ones) an existing account or domain
// and a missing one get the same answer.
TEST_F(web_attack_program, existing_and_missing_names_look_alike)
{
    ASSERT_NO_FATAL_FAILURE(start());
    struct pair_case {
        std::string existing;
        std::string missing;
    };
    const std::vector<pair_case> pairs = {
        {"rest/user/40@example.com/registration", "rest/user/77@example.com/registration"},
        {"rest/user/40@example.com/registration", "rest/user/40@nosuch.com/registration"},
        {"rest/domain/example.com/extensions", "rest/domain/nosuch.com/extensions"},
        {"rest/domain/example.com/account/40/user_settings", "rest/domain/example.com/account/77/user_settings"},
        {"rest/domain/example.com/nosuchroute", "rest/domain/nosuch.com/nosuchroute"},
        {"rest/user/40@example.com/nosuchroute", "rest/user/77@example.com/nosuchroute"},
    };
    for (const std::string& credentials : {std::string(), std::string("40@example.com:wrong")}) {
        for (const pair_case& p : pairs) {
            const std::string existing = curl(credentials, "GET", p.existing);
            const std::string existing_body = rest_answer();
            const std::string missing = curl(credentials, "GET", p.missing);
            EXPECT_EQ(existing, "403") << p.existing;
            EXPECT_EQ(missing, existing) << p.missing;
            EXPECT_EQ(rest_answer(), existing_body) << p.missing;
        }
    }
    // The system administrator still tells them apart.
    EXPECT_EQ(curl(admin, "GET", "rest/domain/nosuch.com/extensions"), "404");
    EXPECT_EQ(curl(admin, "GET", "rest/domain/example.com/extensions"), "200");
}

// Ten bodies of 11 MB holding a JSON object of a million members, one after
// another, each on its own connection closed after its answer, to the
// settings and to the JSON actions: the resident set after the last answer
// is within 20 MB of what it was before the first.
TEST_F(web_attack_program, large_json_bodies_give_their_memory_back)
{
    ASSERT_NO_FATAL_FAILURE(start());
    std::string big = "{";
    for (int i = 0; big.size() < 11 * 1000 * 1000; i++)
        big += "\"key" + std::to_string(i) + "\":\"v\",";
    big += "\"end\":\"v\"}";
    write_whole("big.json", big);
    // A first request of each kind, so that what any request sets up once
    // is there before the measurement.
    ASSERT_EQ(curl(admin, "GET", "rest/system/domains"), "200");
    const pid_t pid = server->pid();
    const long before = resident_kb(pid);
    ASSERT_GT(before, 0);
    for (int i = 0; i < 10; i++) {
        const bool settings = i % 2 == 0;
        const std::string status =
            rest_curl(http_port, {.credentials = settings ? admin : std::string(),
                                  .method = "POST",
                                  .path = settings ? "rest/system/config" : "ajax.htm",
                                  .body_file = "big.json",
                                  .options = "-H 'Connection: close' -H 'Content-Type: application/json'",
                                  .max_seconds = 120});
        EXPECT_NE(status, "000") << i;
    }
    // A client may read its answer before the program is done with the
    // request; a request after it is answered once that is over.
    ASSERT_EQ(curl(admin, "GET", "rest/system/domains"), "200");
    const long after = resident_kb(pid);
    // A sanitizer's allocator keeps freed blocks back (its quarantine) and
    // does not hand them to the system: there the resident set cannot show
    // what the program gives back.
    if (!tests_sanitized()) {
        EXPECT_LT(after - before, 20 * 1024) << "before " << before << " kB, after " << after << " kB";
    }
    EXPECT_TRUE(served_pbx::output_has("is no whole document (more values than the bound); read as {}", 10000));
}

// A truncated or otherwise invalid JSON body to account creation, the
// system settings and a domain's settings changes nothing, and the log says
// why the body was read as nothing.
TEST_F(web_attack_program, invalid_json_bodies_change_nothing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(curl(admin, "GET", "rest/domain/example.com/settings"), "200");
    const std::string domain_before = rest_answer();
    ASSERT_EQ(curl(admin, "GET", "rest/system/config"), "200");
    const std::string config_before = rest_answer();
    ASSERT_EQ(curl(admin, "GET", "rest/domain/example.com/extensions"), "200");
    const std::string extensions_before = rest_answer();
    const std::vector<std::string> account = {
        "{\"type\":\"extensions\",\"account_ext\":\"202\",",
        "{\"type\":\"extensions\",\"account_ext\":\"202\"",
        "{\"type\":\"extensions\",\"account_ext\":\"202",
        "{\"type\":\"extensions\",\"account_ext\":\"202\"}}",
        "{\"type\":\"extensions\",\"account_ext\":\"202\"} trailing",
        "{\"type\":\"extensions\" \"account_ext\":\"202\"}",
        "[{\"type\":\"extensions\",\"account_ext\":\"202\"}",
    };
    for (const std::string& body : account) {
        curl(admin, "POST", "rest/domain/example.com/addacc", body);
        EXPECT_EQ(curl(admin, "GET", "rest/domain/example.com/extensions"), "200");
        EXPECT_EQ(rest_answer(), extensions_before) << body;
    }
    const std::vector<std::string> settings = {
        "{\"area_code\":\"999\",\"display\":\"Changed\",",
        "{\"area_code\":\"999\",\"display\":\"Changed\"",
        "{\"area_code\":\"999\" \"display\":\"Changed\"}",
        "{\"area_code\":\"999\",\"display\":\"Changed\"}]",
    };
    for (const std::string& body : settings) {
        curl(admin, "POST", "rest/domain/example.com/settings", body);
        EXPECT_EQ(curl(admin, "GET", "rest/domain/example.com/settings"), "200");
        EXPECT_EQ(rest_answer(), domain_before) << body;
    }
    const std::vector<std::string> config = {
        "{\"app_product\":\"Changed\",\"ring_timeout\":\"5\",",
        "{\"app_product\":\"Changed\",\"ring_timeout\":\"5\"",
        "{\"app_product\":\"Changed\" garbage",
        "garbage",
    };
    for (const std::string& body : config) {
        curl(admin, "POST", "rest/system/config", body);
        EXPECT_EQ(curl(admin, "GET", "rest/system/config"), "200");
        EXPECT_EQ(rest_answer(), config_before) << body;
    }
    EXPECT_TRUE(served_pbx::output_has("is no whole document (an object the text ended in); read as {}", 10000));
    // A whole body still does its work.
    EXPECT_EQ(curl(admin, "POST", "rest/domain/example.com/addacc",
                   "{\"type\":\"extensions\",\"account_ext\":\"202\",\"password\":\"Sip-202-pw\",\"web_pass\":\"Web-202-pw\"}"),
              "200");
    EXPECT_EQ(curl(admin, "GET", "rest/domain/example.com/extensions"), "200");
    EXPECT_NE(rest_answer().find("202"), std::string::npos) << rest_answer();
}

// A 5 MB display name is not stored; one of a usual length is.
TEST_F(web_attack_program, an_overlong_text_field_is_not_stored)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(curl(admin, "POST", "rest/domain/example.com/user_settings/40", "{\"display_name\":\"Anna Smith\"}"),
              "200");
    write_whole("long.json", "{\"display_name\":\"" + std::string(5 * 1000 * 1000, 'x') + "\"}");
    rest_curl(http_port, {.credentials = admin, .method = "POST", .path = "rest/domain/example.com/user_settings/40",
                          .body_file = "long.json", .max_seconds = 120});
    ASSERT_EQ(curl(admin, "GET", "rest/domain/example.com/user_settings/40"), "200");
    EXPECT_NE(rest_answer().find("\"display_name\":\"Anna Smith\""), std::string::npos) << rest_answer().substr(0, 400);
    EXPECT_LT(rest_answer().size(), 100000u);
    EXPECT_TRUE(served_pbx::output_has("A value of 5000000 bytes for display_name refused: longer than the 4096 it may hold",
                                       10000));
}

// The connection of a request that says "Connection: close" closes as its
// answer leaves; a request line without a version is answered with a
// status line of a version; a stranger's large body is refused at once; a
// cookie of a REST login stays on its site.
TEST_F(web_attack_program, closes_status_lines_body_limits_and_cookies)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string closing = raw("GET /rest/system/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::smatch gap;
    ASSERT_TRUE(std::regex_search(closing, gap, std::regex("closed ([0-9.]+)"))) << closing;
    EXPECT_LT(std::stod(gap[1].str()), 0.9) << closing;
    EXPECT_NE(closing.find("answers 1\nHTTP/1.1 200 Ok\n"), std::string::npos) << closing;

    const std::string versionless = raw("GET /rest/system/config\r\n\r\n");
    EXPECT_NE(versionless.find("answers 1\nHTTP/1.0 400 Bad Request\n"), std::string::npos) << versionless;

    // A REST login of the administrator: the cookie is the script's to
    // keep away from, and stays on its site over plain HTTP.
    const std::string digest = run_command("printf %s Root-pw-1234 | md5sum | cut -c1-32");
    ASSERT_EQ(rest_curl(http_port, {.method = "POST", .path = "rest/system/session",
                                    .body = "{\"name\":\"auth\",\"value\":\"admin " + digest.substr(0, 32) + "\"}",
                                    .head_file = "head.txt"}),
              "200");
    const std::string cookie = rest_header("Set-Cookie");
    EXPECT_TRUE(std::regex_match(cookie, std::regex("session=[0-9a-z]{20}; Path=/; HttpOnly; SameSite=Lax"))) << cookie;

    // Loopback is a trusted client by default; as a stranger it may post
    // no more than 64 KiB, and is told so before it sends the rest.
    ASSERT_EQ(curl(admin, "POST", "rest/system/config", "{\"soap_trusted_ip\":\"\"}"), "200");
    write_whole("large.json", "{\"name\":\"auth\",\"value\":\"" + std::string(100000, 'a') + "\"}");
    EXPECT_EQ(rest_curl(http_port, {.method = "POST", .path = "rest/system/session", .body_file = "large.json"}),
              "413");
}

// The port options are read as the settings are: an address with its port
// listens on that address only; a value that is no port stops the start.
TEST_F(web_attack_program, port_options_read_address_and_port)
{
    server = std::make_unique<served_pbx>([] {});
    ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
    sip_port = free_udp_port();
    http_port = free_tcp_port();
    write_call_settings(sip_port);
    std::string why;
    ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt", "--http-port",
                               "127.0.0.1:" + std::to_string(http_port)},
                              sip_port, why))
        << why;
    EXPECT_TRUE(served_pbx::output_has("HTTP 127.0.0.1:" + std::to_string(http_port), 60000));
    EXPECT_FALSE(served_pbx::output_has("HTTP 0.0.0.0:127", 1000));
    EXPECT_EQ(curl("", "GET", "rest/system/config"), "200");
    server.reset();

    const int status = run_program({"--no-daemon", "--dir", ".", "--ignore-corrupt", "--http-port", "127.0.0.1:99999"},
                                   120000);
    EXPECT_EQ(status, 1);
    EXPECT_NE(read_whole("output.txt").find("Error parsing 127.0.0.1:99999"), std::string::npos)
        << read_whole("output.txt");
}

// Mutated SIP datagrams (the fuzzer's, from rotating addresses): none that
// is at fault in its Contact, or a SUBSCRIBE without one, is answered 500;
// they get 400.
TEST_F(web_attack_program, mutated_requests_at_fault_are_answered_400)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string out = run_command("timeout 600 /usr/bin/python3 " + mutation_script + " " +
                                        std::to_string(sip_port) + " 6000 51 6 1000 500 2>&1");
    EXPECT_NE(out.find("malformed-500 0\n"), std::string::npos) << out;
    std::smatch refused;
    ASSERT_TRUE(std::regex_search(out, refused, std::regex("code 400 ([0-9]+)"))) << out;
    EXPECT_GT(std::stoi(refused[1].str()), 100) << out;
}

} // namespace
