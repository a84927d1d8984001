// The started program's connection server over its real listeners: a phone
// registers over TLS on the SIP-TLS port (a python3 ssl client) and gets
// the registrar's challenge; curl reaches the HTTP and HTTPS ports, gets
// "100 Continue" before a body and "413 Request entity too large" for a
// request beyond max_tcp_length, after which the connection answers no
// more.
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

// The start of a python3 TLS client of the SIP-TLS port (its first
// argument). It trusts the server's certificate as it is: the tests are
// about the TLS road, not about the certificate. connect() opens a TLS
// connection and gives it with its local address; register_request(local, branch, call_id, cseq, headers,
// expires) is a REGISTER of 40 in example.com from the address local, with
// the further header lines given; read_head(s) reads until the end of an
// answer's headers, the end of the connection or the socket's time-out.
const std::string tls_client_head =
    "import socket, ssl, sys\n"
    "port = int(sys.argv[1])\n"
    "context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)\n"
    "context.check_hostname = False\n"
    "context.verify_mode = ssl.CERT_NONE\n"
    "def connect():\n"
    "    raw = socket.create_connection(('127.0.0.1', port), timeout=30)\n"
    "    s = context.wrap_socket(raw, server_hostname='example.com')\n"
    "    return s, '127.0.0.1:%d' % s.getsockname()[1]\n"
    "def register_request(local, branch, call_id, cseq, headers='', expires=60):\n"
    "    return ('REGISTER sip:example.com SIP/2.0\\r\\nVia: SIP/2.0/TLS %s;branch=%s\\r\\n'\n"
    "        'From: <sip:40@example.com>;tag=t1\\r\\nTo: <sip:40@example.com>\\r\\nCall-ID: %s\\r\\n'\n"
    "        'CSeq: %d REGISTER\\r\\nContact: <sip:40@%s;transport=tls>\\r\\nMax-Forwards: 70\\r\\n'\n"
    "        '%sExpires: %d\\r\\nContent-Length: 0\\r\\n\\r\\n'\n"
    "        % (local, branch, call_id, cseq, local, headers, expires)).encode()\n"
    "def read_head(s):\n"
    "    data = b''\n"
    "    try:\n"
    "        while b'\\r\\n\\r\\n' not in data:\n"
    "            chunk = s.recv(4096)\n"
    "            if not chunk:\n"
    "                break\n"
    "            data += chunk\n"
    "    except socket.timeout:\n"
    "        pass\n"
    "    return data\n";

class connection_server_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // Starts the program with a phone account 40 in example.com and the
    // HTTP, HTTPS and SIP-TLS listeners on loopback.
    void start(const std::string& extra)
    {
        server = std::make_unique<served_pbx>([] {});
        ASSERT_NE(prepare_call_tables("example.com", {{"40", "secret-40", ""}}, {}, {}), 0);
        ctrl_run_mutex.lock("connection_server_program", 1);
        // A web file of 257 bytes, one more than is ever deflated.
        std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
        while (svg.size() < 251)
            svg += "<g/>";
        svg.resize(251);
        svg += "</svg>";
        svg_content = svg;
        const int page = tbl_webpages.new_row(true);
        tbl_webpages.set(page, col::webpages::name, str("img/x.svg"), save::now);
        tbl_webpages.set(page, col::webpages::content, str(svg.c_str()), save::now);
        tbl_webpages.set(page, col::webpages::timestamp, str("Tue, 01 Dec 2026 10:00:00 GMT"), save::now);
        ctrl_run_mutex.unlock("connection_server_program", 2);

        sip_port = free_udp_port();
        http_port = free_tcp_port();
        https_port = free_tcp_port();
        while (https_port == http_port)
            https_port = free_tcp_port();
        tls_port = free_tcp_port();
        while (tls_port == http_port || tls_port == https_port)
            tls_port = free_tcp_port();
        auto element = [](const char* name, int port) {
            return "<" + std::string(name) + ">127.0.0.1:" + std::to_string(port) + "</" + name + ">";
        };
        write_call_settings(sip_port, element("ip_sip_tls_port", tls_port) + element("ip_http_port", http_port) +
                                          element("ip_https_port", https_port) + extra);
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
    }

    // What the python3 script (tls_client_head and the lines given) prints
    // when run from the file against the SIP-TLS port, cut short after
    // timeout_s seconds.
    std::string run_tls_client(const std::string& file, const std::string& lines, int timeout_s)
    {
        write_whole(file, tls_client_head + lines);
        return run_command("timeout " + std::to_string(timeout_s) + " /usr/bin/python3 " + file + " " +
                           std::to_string(tls_port) + " 2>&1");
    }

    std::unique_ptr<served_pbx> server;
    std::string svg_content;
    int sip_port = 0, http_port = 0, https_port = 0, tls_port = 0;
};

TEST_F(connection_server_program, a_register_over_tls_is_challenged)
{
    ASSERT_NO_FATAL_FAILURE(start(""));
    const std::string out = run_tls_client("tls_register.py",
                                           "s, local = connect()\n"
                                           "s.sendall(register_request(local, 'z9hG4bK-tls1', 'tls-register-1', 1))\n"
                                           "data = read_head(s)\n"
                                           "print(s.version())\n"
                                           "print(data.decode(errors='replace'))\n",
                                           60);
    EXPECT_NE(out.find("TLSv1.2"), std::string::npos) << out;
    EXPECT_NE(out.find("SIP/2.0 401 "), std::string::npos) << out << read_whole("output.txt");
    EXPECT_NE(out.find("WWW-Authenticate: Digest"), std::string::npos) << out;
}

// A phone whose TLS connection closed before the answer reached it sends
// its REGISTER again, unchanged (same branch, Call-ID and CSeq), on a new
// connection: the stored answer goes out again on the new connection
// instead of the repeat being swallowed.
TEST_F(connection_server_program, a_register_repeated_on_a_new_tls_connection_is_answered_again)
{
    ASSERT_NO_FATAL_FAILURE(start(""));
    const std::string out = run_tls_client(
        "tls_register_again.py",
        "request = register_request('127.0.0.1:5999', 'z9hG4bK-again1', 'tls-register-again', 1)\n"
        "for attempt in (1, 2):\n"
        "    s, _ = connect()\n"
        "    s.sendall(request)\n"
        "    data = read_head(s)\n"
        "    print('attempt %d: %s' % (attempt, data.split(b'\\r\\n')[0].decode(errors='replace')))\n"
        "    s.close()\n",
        90);
    EXPECT_NE(out.find("attempt 1: SIP/2.0 401 "), std::string::npos) << out;
    EXPECT_NE(out.find("attempt 2: SIP/2.0 401 "), std::string::npos) << out << read_whole("output.txt");
}

// A Client Hello that shares no cipher with the server gets the fatal
// handshake_failure alert, and the connection closes right after it on both
// TLS ports instead of waiting for the idle timer.
TEST_F(connection_server_program, a_failed_handshake_closes_the_connection)
{
    ASSERT_NO_FATAL_FAILURE(start(""));
    const std::string script =
        "import os, socket, struct, sys, time\n"
        "body = b'\\x03\\x03' + os.urandom(32) + b'\\x00' + struct.pack('>HHH', 4, 0x0001, 0x0002) + b'\\x01\\x00'\n"
        "hello = b'\\x01' + struct.pack('>I', len(body))[1:] + body\n"
        "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)\n"
        "s.sendall(b'\\x16\\x03\\x01' + struct.pack('>H', len(hello)) + hello)\n"
        "data = b''\n"
        "try:\n"
        "    while True:\n"
        "        chunk = s.recv(4096)\n"
        "        if not chunk:\n"
        "            print('closed', data.hex()); break\n"
        "        data += chunk\n"
        "except socket.timeout:\n"
        "    print('still open', data.hex())\n";
    write_whole("no_shared_cipher.py", script);
    for (int port : {https_port, tls_port})
        EXPECT_EQ(run_command("timeout 60 /usr/bin/python3 no_shared_cipher.py " + std::to_string(port) + " 2>&1"),
                  "closed 15030300020228\n")
            << port;
}

// A phone registered over TLS ends its TLS session with close_notify but
// leaves the TCP connection open. The program answers with its own
// close_notify and closes the connection at once (RFC 5246 7.2.1), and the
// registration goes with it: nothing sent on that session could reach the
// phone any more. The connection used to stay until its idle timer (a
// minute, or the length of a call), the phone registered and every call to
// it lost.
TEST_F(connection_server_program, a_close_notify_ends_the_tls_connection_and_its_registration)
{
    ASSERT_NO_FATAL_FAILURE(start(""));
    const std::string out = run_tls_client(
        "tls_close_notify.py",
        "import hashlib, re\n"
        "s, local = connect()\n"
        "def register(cseq, authorization):\n"
        "    s.sendall(register_request(local, 'z9hG4bK-cn%d' % cseq, 'tls-close-notify', cseq, authorization, 300))\n"
        "    return read_head(s).decode(errors='replace')\n"
        "challenge = register(1, '')\n"
        "realm = re.search(r'realm=\"([^\"]*)\"', challenge).group(1)\n"
        "nonce = re.search(r'nonce=\"([^\"]*)\"', challenge).group(1)\n"
        "md5 = lambda t: hashlib.md5(t.encode()).hexdigest()\n"
        "response = md5(md5('40:%s:secret-40' % realm) + ':' + nonce + ':' + md5('REGISTER:sip:example.com'))\n"
        "answer = register(2, 'Authorization: Digest username=\"40\",realm=\"%s\",nonce=\"%s\",uri=\"sip:example.com\",'\n"
        "                     'response=\"%s\",algorithm=MD5\\r\\n' % (realm, nonce, response))\n"
        "print(answer.split('\\r\\n')[0], flush=True)\n"
        "plain = s.unwrap()\n"
        "print('close_notify answered', flush=True)\n"
        "plain.settimeout(45)\n"
        "try:\n"
        "    print('closed by the server' if plain.recv(100) == b'' else 'more bytes', flush=True)\n"
        "except socket.timeout:\n"
        "    print('still open', flush=True)\n",
        120);
    EXPECT_NE(out.find("SIP/2.0 200 "), std::string::npos) << out << read_whole("output.txt");
    EXPECT_NE(out.find("close_notify answered"), std::string::npos) << out;
    EXPECT_NE(out.find("closed by the server"), std::string::npos) << out << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("Registration tls-close-notify closed connection, removing it", 60000))
        << read_whole("output.txt");
}

TEST_F(connection_server_program, curl_meets_continue_and_the_size_limit)
{
    if (run_command("command -v curl").empty())
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start("<max_tcp_length>1000000</max_tcp_length>"));
    const std::string http = "http://127.0.0.1:" + std::to_string(http_port);
    // Plain HTTP and HTTPS both reach the request handling.
    std::string out = run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 30 " + http + "/img/none.png");
    EXPECT_EQ(out, "404") << read_whole("output.txt");
    out = run_command("curl -sk -o /dev/null -w '%{http_code}' --max-time 30 https://127.0.0.1:" +
                      std::to_string(https_port) + "/img/none.png");
    EXPECT_EQ(out, "404") << read_whole("output.txt");

    // A web file: whole and dated, deflated when the client asks (python3's
    // zlib restores it), then not modified.
    out = run_command("curl -s -D head.txt -o body.bin --max-time 30 " + http + "/img/x.svg");
    std::string head = read_whole("head.txt");
    EXPECT_EQ(head.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n"), std::string::npos) << head;
    EXPECT_EQ(read_whole("body.bin"), svg_content);
    out = run_command("curl -s -D head.txt -o body.bin --max-time 30 -H 'Accept-Encoding: deflate' " + http + "/img/x.svg");
    head = read_whole("head.txt");
    EXPECT_NE(head.find("Content-Encoding: deflate\r\n"), std::string::npos) << head;
    EXPECT_EQ(run_command("/usr/bin/python3 -c \"import sys,zlib; sys.stdout.write(zlib.decompressobj().decompress("
                          "open('body.bin','rb').read()).decode())\""),
              svg_content);
    // HEAD: the head of that answer alone, with the length of the body it
    // leaves out (RFC 9110 9.3.2); a GET after it is answered whole.
    out = run_command("curl -s -I --max-time 30 " + http + "/img/x.svg --next -s -D head.txt -o body.bin --max-time 30 " +
                      http + "/img/x.svg 2>&1; echo \"exit=$?\"");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Content-Length: " + std::to_string(svg_content.size()) + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    EXPECT_EQ(read_whole("head.txt").rfind("HTTP/1.1 200 Ok\r\n", 0), 0u) << read_whole("head.txt");
    EXPECT_EQ(read_whole("body.bin"), svg_content);
    out = run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 30 -H 'If-Modified-Since: Tue, 01 Dec 2026 "
                      "10:00:00 GMT' " + http + "/img/x.svg");
    EXPECT_EQ(out, "304");
    // A page that is not public, asked for without a session, leads to the
    // welcome page.
    out = run_command("curl -s -D head.txt -o /dev/null --max-time 30 " + http + "/usr_index.htm");
    EXPECT_EQ(read_whole("head.txt").rfind("HTTP/1.1 302 Moved Temporarily\r\nLocation: /welcome.htm\r\n", 0), 0u)
        << read_whole("head.txt");
    // A loop is refused.
    out = run_command("curl -s -D head.txt -o /dev/null --max-time 30 " + http + "/x.cgi");
    EXPECT_EQ(read_whole("head.txt").rfind("HTTP/1.1 500 Loop Detected\r\n", 0), 0u) << read_whole("head.txt");

    // A body announced with "Expect: 100-continue" is asked for first.
    write_whole("small.txt", std::string(3000, 's'));
    out = run_command("curl -sv --max-time 30 -H 'Expect: 100-continue' --data-binary @small.txt " + http +
                      "/img/form.htm 2>&1");
    const size_t go_on = out.find("< HTTP/1.1 100 Continue");
    EXPECT_NE(go_on, std::string::npos) << out;
    EXPECT_LT(go_on, out.find("< HTTP/1.1 404")) << out;

    // 2 MiB beyond the limit of 1000000: the 413 answer, and nothing more
    // on that connection.
    write_whole("big.bin", std::string(2 * 1024 * 1024, 'b'));
    out = run_command("curl -sv --max-time 20 -H 'Expect:' --data-binary @big.bin " + http + "/upload.htm " + http +
                      "/img/second.png 2>&1");
    EXPECT_NE(out.find("< HTTP/1.1 413 Request entity too large"), std::string::npos) << out;
    EXPECT_NE(out.find("<h1>The request was too long</h1>"), std::string::npos) << out;
    EXPECT_EQ(out.find("< HTTP/1.1 404"), std::string::npos) << out;
    EXPECT_EQ(out.find("< HTTP/1.1 302"), std::string::npos) << out;
}

} // namespace

namespace {

// The protocol that openssl s_client settled on with the port ("" when the
// handshake failed), offering only the version of the option.
std::string negotiated(int port, const char* version_option)
{
    const std::string out = run_command("echo | timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                        " " + version_option + " -cipher 'DEFAULT:@SECLEVEL=0' 2>&1");
    const size_t at = out.find("Protocol  : ");
    if (at == std::string::npos)
        return "";
    const std::string protocol = out.substr(at + 12, out.find('\n', at) - at - 12);
    return out.find("Cipher is (NONE)") != std::string::npos || out.find("Cipher    : 0000") != std::string::npos
               ? ""
               : protocol;
}

} // namespace

// TLS 1.0 and 1.1 are not negotiated unless a setting asks for them (RFC
// 8996).
TEST_F(connection_server_program, old_tls_versions_stay_out_by_default)
{
    if (run_command("command -v openssl").empty())
        SKIP_FOR_MISSING_TOOL() << "openssl is not installed";
    ASSERT_NO_FATAL_FAILURE(start(""));
    for (int port : {https_port, tls_port}) {
        EXPECT_EQ(negotiated(port, "-tls1_2"), "TLSv1.2") << port;
        EXPECT_EQ(negotiated(port, "-tls1_1"), "") << port;
        EXPECT_EQ(negotiated(port, "-tls1"), "") << port;
    }
}

TEST_F(connection_server_program, the_minimum_setting_lets_old_clients_connect)
{
    if (run_command("command -v openssl").empty())
        SKIP_FOR_MISSING_TOOL() << "openssl is not installed";
    ASSERT_NO_FATAL_FAILURE(start("<tls_min_version>tls10</tls_min_version>"));
    // The control case of the test above: this openssl can speak TLS 1.0
    // and 1.1 when the server allows them, as old phones need.
    EXPECT_EQ(negotiated(https_port, "-tls1"), "TLSv1");
    EXPECT_EQ(negotiated(tls_port, "-tls1_1"), "TLSv1.1");
    EXPECT_EQ(negotiated(tls_port, "-tls1_2"), "TLSv1.2");
}

namespace {

// testssl's checks (the options given: protocols, cipher categories, known
// weaknesses) against the ports, all at once, kept to loopback: no name
// look-ups, no revocation queries. testssl waits up to MAX_WAITSOCK (10 s
// unless told) for an answer to each raw hello; the program drops an
// SSLv2 hello without an answer, so the scan waits that out more than
// once. On loopback an answer comes in milliseconds: 5 s still leaves a
// loaded machine ample time. A whole scan takes about a minute on a quiet
// machine and four times that with every core busy; each gets fourteen
// minutes before it is cut short, within the system tests' limit of
// fifteen. The findings of the severities listed ("HIGH
// CRITICAL"), one "port id severity finding" line each, and those of the
// ids listed, one "port id: finding" line each; "no scan ..." and
// testssl's output when a run left no findings at all.
std::string testssl_findings(const std::vector<int>& ports, const std::string& checks, const std::string& severities,
                             const std::string& ids)
{
    std::string command;
    for (int port : ports)
        command += "MAX_WAITSOCK=5 timeout 840 testssl --quiet --color 0 --warnings off --nodns none --connect-timeout 30"
                   " --openssl-timeout 30 " + checks + " --jsonfile testssl-" + std::to_string(port) +
                   ".json 127.0.0.1:" + std::to_string(port) + " > testssl-" + std::to_string(port) + ".txt 2>&1 & ";
    run_command(command + "wait");
    const std::string script =
        "import json, sys\n"
        "port = sys.argv[1]\n"
        "try:\n"
        "    rows = json.load(open('testssl-%s.json' % port))\n"
        "except Exception as e:\n"
        "    print('no scan of %s: %s' % (port, e)); sys.exit(0)\n"
        "if not any(r.get('id') == 'TLS1_2' for r in rows):\n"
        "    print('no scan of %s: no TLS1_2 finding' % port); sys.exit(0)\n"
        "for r in rows:\n"
        "    if r.get('severity') in sys.argv[2].split():\n"
        "        print(port, r.get('id'), r.get('severity'), r.get('finding'))\n"
        "    elif r.get('id') in sys.argv[3].split():\n"
        "        print('%s %s: %s' % (port, r.get('id'), r.get('finding')))\n";
    write_whole("findings.py", script);
    std::string found;
    for (int port : ports) {
        const std::string one = run_command("/usr/bin/python3 findings.py " + std::to_string(port) + " '" + severities +
                                            "' '" + ids + "' 2>&1");
        found += one.rfind("no scan", 0) == 0 ? one + read_whole("testssl-" + std::to_string(port) + ".txt") : one;
    }
    return found;
}

// A scan makes hundreds of connections that end in a failed handshake by
// design; the threshold that black-lists such an address is off for it.
const std::string scanner_allowed = "<blacklist_conthres>0</blacklist_conthres>";

} // namespace

// With the defaults, nothing testssl counts as a high or critical weakness
// on either TLS port.
TEST_F(connection_server_program, testssl_finds_no_high_or_critical_weakness)
{
    if (run_command("command -v testssl").empty())
        SKIP_FOR_MISSING_TOOL() << "testssl is not installed (Debian package testssl.sh, in the Makefile's TEST_PACKAGES)";
    ASSERT_NO_FATAL_FAILURE(start(scanner_allowed));
    EXPECT_EQ(testssl_findings({https_port, tls_port}, "--protocols --std --vulnerable", "HIGH CRITICAL", ""), "");
}

// With the default minimum (TLS 1.2) testssl finds neither TLS 1.0 nor
// 1.1 offered, and no protocol that is a high or critical weakness (the
// ciphers and weaknesses are the test above's).
TEST_F(connection_server_program, testssl_sees_no_old_version_by_default)
{
    if (run_command("command -v testssl").empty())
        SKIP_FOR_MISSING_TOOL() << "testssl is not installed (Debian package testssl.sh, in the Makefile's TEST_PACKAGES)";
    ASSERT_NO_FATAL_FAILURE(start(scanner_allowed));
    const std::string https = std::to_string(https_port), sip = std::to_string(tls_port);
    EXPECT_EQ(testssl_findings({https_port, tls_port}, "--protocols", "HIGH CRITICAL", "TLS1 TLS1_1"),
              https + " TLS1: not offered\n" + https + " TLS1_1: not offered\n" + sip + " TLS1: not offered\n" + sip +
                  " TLS1_1: not offered\n");
}
