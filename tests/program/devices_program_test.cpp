// The started program meets the devices and systems around it over its own
// listeners: a CSTA client (python3) on the HTTP port, a relay that opens a
// tunnel, curl fetching provisioning files and the tftp folder over HTTP
// and generated files over FTP.
//
// The provisioning description and template are stored copies: "cfg" +
// MAC + ".xml", Digest; FTP names its template through the stand-in of the
// TFTP device identification (services/provisioning/pnp_operations.h).
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/program_runner.h"
#include "served_pbx.h"
#include "script/model_hooks.h"
#include "core/clock.h"
#include "core/time_text.h"
#include <tuple>
#include "support/missing_tool.h"
#include "system/system_fixture.h"
#include "system/threads.h"

namespace {

const char* const window_mac = "000413AAAAAA";
const char* const closed_mac = "000413BBBBBB";
// A device whose password holds a ":": Basic splits at the first one.
const char* const colon_mac = "000413DDDDDD";

class devices_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    void start()
    {
        server = std::make_unique<served_pbx>([] {});
        const int domain = prepare_call_tables("example.com", {{"40", "secret-40", ""}, {"43", "secret-43", ""}},
                                               {}, {});
        ASSERT_NE(domain, 0);
        ctrl_run_mutex.lock("devices_program", 1);
        account = find_account(domain, str("40"));
        const int closed_account = find_account(domain, str("43"));
        const int window_extension = tbl_users.get(account, col::users::id).to_int();
        for (const auto& [name, content] :
             {std::pair{"pnp.xml", "<plug-and-play><prefix-user-agent>Acme</prefix-user-agent>"
                                   "<file name=\"stand-in\"><authenticate>digest</authenticate>"
                                   "<pattern mac=\"3\">cfg############.xml</pattern></file></plug-and-play>"},
              std::pair{"stand-in", "<config mac=\"{mac}\"/>\n"},
              // The phone script names the MAC of a "cfg<MAC>.xml" request
              // and the template that answers it.
              // A large file of its own, a line per row, for "big<MAC>.txt".
              std::pair{"big-in", big_template().c_str()},
              std::pair{"model.js", "function getVendorModelTftp(file, second) {\n"
                                    "  var m = /(^|\\/)cfg([0-9a-fA-F]{12})\\.xml$/.exec(file);\n"
                                    "  if (m) return {mac: m[2].toUpperCase(), response: 'stand-in'};\n"
                                    "  var b = /(^|\\/)big([0-9a-fA-F]{12})\\.txt$/.exec(file);\n"
                                    "  if (b) return {mac: b[2].toUpperCase(), response: 'big-in'};\n"
                                    "}\n"}}) {
            const int row = tbl_webpages.new_row(true);
            tbl_webpages.set(row, col::webpages::name, str(name), save::now);
            tbl_webpages.set(row, col::webpages::content, str(content), save::now);
        }
        // The tenant's own copy of the description, loaded after the
        // system's at the start: the system's user-agent prefixes stay.
        const int tenant_description = tbl_webpages.new_row(true);
        tbl_webpages.set(tenant_description, col::webpages::name, str("pnp.xml"), save::now);
        tbl_webpages.set(tenant_description, col::webpages::domain, str(std::to_string(domain).c_str()), save::now);
        tbl_webpages.set(tenant_description, col::webpages::content,
                         str("<plug-and-play><file name=\"stand-in\"><authenticate>digest</authenticate>"
                             "<pattern mac=\"3\">cfg############.xml</pattern></file></plug-and-play>"), save::now);
        for (const auto& [mac, pass, owner] : {std::tuple{window_mac, "macpass-a", account},
                                               std::tuple{closed_mac, "macpass-b", closed_account},
                                               std::tuple{colon_mac, "mac:pass-d", closed_account}}) {
            const int row = tbl_macs.new_row(true);
            tbl_macs.set(row, col::macs::adr, str(mac), save::now);
            tbl_macs.set(row, col::macs::user, str(std::to_string(owner).c_str()), save::now);
            tbl_macs.set(row, col::macs::domain, str(std::to_string(domain).c_str()), save::now);
            tbl_macs.set(row, col::macs::pass, str(pass), save::now);
        }
        // The relay's address, white-listed by hand.
        const int entry = tbl_accesslist.new_row(true);
        tbl_accesslist.set(entry, col::accesslist::adr, str("127.0.0.1"), save::now);
        tbl_accesslist.set(entry, col::accesslist::mask, str("32"), save::now);
        tbl_accesslist.set(entry, col::accesslist::type, str("true"), save::now);
        ctrl_run_mutex.unlock("devices_program", 2);

        std::filesystem::create_directories("tftp");
        big_file.clear();
        for (int i = 0; big_file.size() < 240000; i++)
            big_file += std::to_string(i) + ",";
        big_file.resize(240000);
        write_whole("tftp/big.bin", big_file);
        write_whole("secret.txt", "not for phones");

        sip_port = free_udp_port();
        http_port = free_tcp_port();
        ftp_port = free_tcp_port();
        while (ftp_port == http_port)
            ftp_port = free_tcp_port();
        write_call_settings(sip_port, "<ip_http_port>127.0.0.1:" + std::to_string(http_port) +
                                          "</ip_http_port><ip_ftp_port>127.0.0.1:" + std::to_string(ftp_port) +
                                          "</ip_ftp_port><out_of_dialog_options>true</out_of_dialog_options>"
                                          "<csta_trusted_ip>40@example.com:127.0.0.3 99@example.com:127.0.0.4"
                                          "</csta_trusted_ip>");
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", ".", "--log", "9", "--ignore-corrupt"}, sip_port, why))
            << why;
        ASSERT_TRUE(wait_until([&] {
            return run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://127.0.0.1:" +
                               std::to_string(http_port) + "/img/none.png") == "404";
        }, 60000)) << read_whole("output.txt");
        // The phone of 40 is in its provisioning window (no window outlives
        // a start, so it opens once the program runs).
        time_ns end = time_ns::now();
        end += int64_t(3600) * 1000000000LL;
        ASSERT_TRUE(server->set_cell("extensions", window_extension, "pnp_open", std::string(time_to_hex(end).data(), 16)));
    }

    // 200000 lines naming the device: some 8 MB once expanded.
    static const std::string& big_template()
    {
        static const std::string text = [] {
            std::string t;
            char line[64];
            for (int i = 0; i < 200000; i++) {
                snprintf(line, sizeof line, "line %06d for {mac}\n", i);
                t += line;
            }
            return t;
        }();
        return text;
    }

    std::string http(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(http_port) + path;
    }

    std::unique_ptr<served_pbx> server;
    std::string big_file;
    int account = 0;
    int sip_port = 0, http_port = 0, ftp_port = 0;
};

bool have(const char* tool)
{
    return !run_command(std::string("command -v ") + tool).empty();
}

TEST_F(devices_program, phones_fetch_provisioning_files_and_the_tftp_folder)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    // In its plug-and-play window a phone needs no credentials.
    std::string out = run_command("curl -s -w ' %{http_code}' --max-time 30 " + http("/cfg000413aaaaaa.xml"));
    EXPECT_EQ(out, "<config mac=\"000413AAAAAA\"/>\n 200") << read_whole("output.txt");
    EXPECT_TRUE(served_pbx::output_has("based on template stand-in is sent to 127.0.0.1", 30000));

    // Outside it: a Digest challenge, then the MAC address and its password.
    out = run_command("curl -s -D head.txt -o /dev/null --max-time 30 " + http("/cfg000413BBBBBB.xml"));
    std::string head = read_whole("head.txt");
    EXPECT_EQ(head.rfind("HTTP/1.1 401", 0), 0u) << head;
    EXPECT_NE(head.find("WWW-Authenticate: Digest"), std::string::npos) << head;
    out = run_command("curl -s -w ' %{http_code}' --max-time 30 --digest -u 000413BBBBBB:macpass-b " +
                      http("/cfg000413BBBBBB.xml"));
    EXPECT_EQ(out, "<config mac=\"000413BBBBBB\"/>\n 200");
    // A wrong password and an account named in the query grant nothing.
    for (const std::string& command :
         {"--digest -u 000413BBBBBB:wrong " + http("/cfg000413BBBBBB.xml"),
          http("/cfg000413BBBBBB.xml?curr_user=" + std::to_string(account))}) {
        out = run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 30 " + command);
        EXPECT_EQ(out, "401") << command;
    }

    // A Digest answer is good once: its replay is challenged again.
    const std::string script =
        "import hashlib, re, socket, sys, time\n"
        "port = int(sys.argv[1])\n"
        "def ask(extra):\n"
        "    s = socket.create_connection(('127.0.0.1', port), timeout=30)\n"
        "    s.sendall(('GET /cfg000413BBBBBB.xml HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n' + extra + '\\r\\n').encode())\n"
        "    data = b''\n"
        "    while b'\\r\\n\\r\\n' not in data:\n"
        "        chunk = s.recv(4096)\n"
        "        if not chunk: break\n"
        "        data += chunk\n"
        "    s.close()\n"
        "    return data.decode(errors='replace')\n"
        "first = ask('')\n"
        "realm = re.search(r'realm=\"([^\"]*)\"', first).group(1)\n"
        "nonce = re.search(r'nonce=\"([^\"]*)\"', first).group(1)\n"
        "md5 = lambda t: hashlib.md5(t.encode()).hexdigest()\n"
        "ha1 = md5('000413BBBBBB:' + realm + ':macpass-b')\n"
        "ha2 = md5('GET:/cfg000413BBBBBB.xml')\n"
        "response = md5(ha1 + ':' + nonce + ':00000001:abc:auth:' + ha2)\n"
        "auth = ('Authorization: Digest username=\"000413BBBBBB\", realm=\"' + realm + '\", nonce=\"' + nonce +\n"
        "        '\", uri=\"/cfg000413BBBBBB.xml\", qop=auth, nc=00000001, cnonce=\"abc\", response=\"' + response + '\"\\r\\n')\n"
        "print(ask(auth).split('\\r\\n')[0])\n"
        "print(ask(auth).split('\\r\\n')[0])\n"
        "# An answer to a challenge older than its 8 seconds.\n"
        "late = ask('')\n"
        "nonce = re.search(r'nonce=\"([^\"]*)\"', late).group(1)\n"
        "response = md5(ha1 + ':' + nonce + ':00000001:abc:auth:' + ha2)\n"
        "auth = ('Authorization: Digest username=\"000413BBBBBB\", realm=\"' + realm + '\", nonce=\"' + nonce +\n"
        "        '\", uri=\"/cfg000413BBBBBB.xml\", qop=auth, nc=00000001, cnonce=\"abc\", response=\"' + response + '\"\\r\\n')\n"
        "time.sleep(9)\n"
        "print(ask(auth).split('\\r\\n')[0])\n";
    write_whole("digest.py", script);
    out = run_command("timeout 60 /usr/bin/python3 digest.py " + std::to_string(http_port) + " 2>&1");
    EXPECT_EQ(out, "HTTP/1.1 200 Ok\nHTTP/1.1 401 Unauthorized\nHTTP/1.1 401 Unauthorized\n") << out;

    // Device application requests: the MAC address of the user agent and
    // its own credentials (the script host answers 500 until it exists).
    struct app_case {
        std::string options;
        std::string expected;
    };
    for (const app_case& a : {app_case{"-A 'Acme 00:04:13:AA:AA:AA'", "401"},
                              app_case{"-A 'Acme 00:04:13:AA:AA:AA' -u 000413aaaaaa:macpass-a", "403"},
                              app_case{"-A 'Acme 00:04:13:AA:AA:AA' -u 000413AAAAAA:wrong", "403"},
                              app_case{"-A 'Acme 00:04:13:AA:AA:AA' -u 000413AAAAAA:macpass-a", "500"},
                              app_case{"-A 'Acme 00:04:13:CC:CC:CC' -u 000413CCCCCC:x", "404"},
                              app_case{"-A 'Acme 000413DDDDDD' -u 000413DDDDDD:mac:pass-d", "500"},
                              app_case{"-A 'Acme 000413DDDDDD' -u 000413DDDDDD:mac", "403"}}) {
        out = run_command("curl -s -D head.txt -o /dev/null -w '%{http_code}' --max-time 30 " + a.options + " " +
                          http("/app/menu"));
        EXPECT_EQ(out, a.expected) << a.options;
    }
    out = run_command("curl -s -D head.txt -o /dev/null --max-time 30 -A 'Acme 000413AAAAAA' " + http("/app/menu"));
    EXPECT_NE(read_whole("head.txt").find("WWW-Authenticate: Basic realm=\"example.com\""), std::string::npos)
        << read_whole("head.txt");

    // The tftp folder: a file of 240000 bytes streams whole, for a phone of
    // a listed user agent also without the folder's name.
    for (const std::string& command :
         {http("/tftp/big.bin"), "-A 'Acme-Phone/1.2' " + http("/big.bin")}) {
        std::remove("got.bin");
        out = run_command("curl -s -o got.bin -w '%{http_code}' --max-time 60 " + command);
        EXPECT_EQ(out, "200") << command;
        EXPECT_TRUE(read_whole("got.bin") == big_file) << command << " " << read_whole("got.bin").size();
    }
    // A name that leaves the folder never reaches the disk.
    out = run_command("curl -s --path-as-is --max-time 30 " + http("/tftp/../secret.txt"));
    EXPECT_EQ(out.find("not for phones"), std::string::npos) << out;
    out = run_command("curl -s -o /dev/null -w '%{http_code}' --max-time 30 " + http("/tftp/none.bin"));
    EXPECT_EQ(out, "404");
}

TEST_F(devices_program, ftp_serves_generated_files_on_each_clients_own_data_connection)
{
    if (!have("curl"))
        SKIP_FOR_MISSING_TOOL() << "curl is not installed";
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(ftp_port);
    std::string out = run_command("curl -sv --max-time 30 " + ftp + "/cfg000413aaaaaa.xml 2>&1");
    EXPECT_NE(out.find("<config mac=\"000413AAAAAA\"/>"), std::string::npos) << out << read_whole("output.txt");
    // The 227 answer names the port that was bound, and the client used it.
    const size_t passive = out.find("227 Entering Passive Mode (127,0,0,1,");
    ASSERT_NE(passive, std::string::npos) << out;
    int p1 = 0, p2 = 0;
    ASSERT_EQ(sscanf(out.c_str() + passive, "227 Entering Passive Mode (127,0,0,1,%d,%d)", &p1, &p2), 2);
    EXPECT_NE(out.find("port " + std::to_string(p1 * 256 + p2)), std::string::npos) << out;
    EXPECT_NE(out.find("226 Transfer complete."), std::string::npos) << out;

    // No listings, no unknown files.
    out = run_command("curl -sv --max-time 30 " + ftp + "/ 2>&1");
    EXPECT_NE(out.find("< 450 File not found."), std::string::npos) << out;
    out = run_command("curl -sv --max-time 30 " + ftp + "/other.xml 2>&1");
    EXPECT_NE(out.find("450 File other.xml not found."), std::string::npos) << out;

    // A client that connects its data connection only after RETR gets the
    // file once it does.
    write_whole("late_data.py",
                "import re, socket, sys\n"
                "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)\n"
                "f = c.makefile('rb')\n"
                "def answer():\n"
                "    return f.readline().decode().rstrip()\n"
                "def command(text):\n"
                "    c.sendall((text + '\\r\\n').encode())\n"
                "    return answer()\n"
                "answer()\n"
                "command('USER phone')\n"
                "command('PASS any')\n"
                "passive = command('PASV')\n"
                "numbers = [int(n) for n in re.search(r'\\(([0-9,]+)\\)', passive).group(1).split(',')]\n"
                "c.sendall(b'RETR cfg000413AAAAAA.xml\\r\\n')\n"
                "d = socket.create_connection(('127.0.0.1', numbers[4] * 256 + numbers[5]), timeout=30)\n"
                "print(answer())\n"
                "data = b''\n"
                "while True:\n"
                "    chunk = d.recv(4096)\n"
                "    if not chunk: break\n"
                "    data += chunk\n"
                "print(data.decode().rstrip())\n"
                "print(answer())\n");
    out = run_command("timeout 60 /usr/bin/python3 late_data.py " + std::to_string(ftp_port) + " 2>&1");
    EXPECT_EQ(out, "150 Transfer started.\n<config mac=\"000413AAAAAA\"/>\n226 Transfer complete.\n") << out;

    // Two clients at once each get their own file.
    out = run_command("curl -s --max-time 60 -o a.xml " + ftp + "/cfg000413AAAAAA.xml & curl -s --max-time 60 -o b.xml " +
                      ftp + "/cfg000413BBBBBB.xml & wait");
    EXPECT_EQ(read_whole("a.xml"), "<config mac=\"000413AAAAAA\"/>\n");
    EXPECT_EQ(read_whole("b.xml"), "<config mac=\"000413BBBBBB\"/>\n");

    // python's ftplib as a phone's script uses it: the folder it changes
    // into is part of the name, SIZE and RETR of a large file agree with
    // the file made for the device, and what is not offered is refused.
    write_whole("ftplib_client.py",
                "import ftplib, io, sys\n"
                "f = ftplib.FTP()\n"
                "f.connect('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                "print(f.login('phone', 'any'))\n"
                "print(f.pwd())\n"
                "print(f.cwd('cfg'))\n"
                "print('size', f.size('big000413AAAAAA.txt'))\n"
                "data = io.BytesIO()\n"
                "print(f.retrbinary('RETR big000413AAAAAA.txt', data.write))\n"
                "open('big.txt', 'wb').write(data.getvalue())\n"
                "for refused in (lambda: f.size('none.xml'), lambda: f.nlst(), lambda: f.storbinary('STOR up.xml', "
                "io.BytesIO(b'x'))):\n"
                "    try:\n"
                "        print('not refused', refused())\n"
                "    except ftplib.error_temp as e:\n"
                "        print(e)\n"
                "print(f.quit())\n");
    std::string expected;
    for (size_t at = 0; at < big_template().size();) {
        const size_t mac = big_template().find("{mac}", at);
        expected += big_template().substr(at, mac - at) + "000413AAAAAA";
        at = mac + 5;
        const size_t end = big_template().find('\n', at);
        expected += big_template().substr(at, end + 1 - at);
        at = end + 1;
    }
    out = run_command("timeout 120 /usr/bin/python3 ftplib_client.py " + std::to_string(ftp_port) + " 2>&1");
    EXPECT_EQ(out, "230 Logged in.\n/\n250 Command successful.\nsize " + std::to_string(expected.size()) +
                       "\n226 Transfer complete.\n450 File cfg/none.xml not found.\n450 File not found.\n"
                       "450 File not found.\n221 Goodbye.\n")
        << out;
    EXPECT_TRUE(read_whole("big.txt") == expected) << read_whole("big.txt").size() << " bytes, not " << expected.size();

    // A client that keeps changing into deeper folders is stopped once the
    // path would pass 4096 bytes: the folder stays as it was, a file name
    // that would pass it is refused too, and the login goes on.
    write_whole("deep_client.py",
                "import ftplib, io, sys\n"
                "f = ftplib.FTP()\n"
                "f.connect('127.0.0.1', int(sys.argv[1]), timeout=60)\n"
                "f.login('phone', 'any')\n"
                "for step in range(5):\n"
                "    try:\n"
                "        print(f.cwd('d' * 1000))\n"
                "    except ftplib.error_temp as e:\n"
                "        print(e)\n"
                "for name in ('x' * 88 + '.xml', 'x' * 89 + '.xml'):\n"
                "    try:\n"
                "        print(f.size(name))\n"
                "    except ftplib.error_temp as e:\n"
                "        print(str(e)[:30])\n"
                "print(f.pwd())\n"
                "data = io.BytesIO()\n"
                "print(f.retrbinary('RETR cfg000413AAAAAA.xml', data.write))\n"
                "print(data.getvalue().decode().strip())\n");
    out = run_command("timeout 120 /usr/bin/python3 deep_client.py " + std::to_string(ftp_port) + " 2>&1");
    EXPECT_EQ(out, "250 Command successful.\n250 Command successful.\n250 Command successful.\n"
                   "250 Command successful.\n450 File not found.\n450 File ddddddddddddddddddddd\n"
                   "450 File not found.\n/\n226 Transfer complete.\n<config mac=\"000413AAAAAA\"/>\n")
        << out;
    EXPECT_NE(read_whole("output.txt").find("FTP: Path of 5005 bytes refused, at most 4096"), std::string::npos);

    // A line is refused once it passes 8192 bytes, whether its line feed
    // has come or not, and answered once; the rest of it is dropped and
    // the connection takes the next command.
    write_whole("long_line.py",
                "import socket, sys\n"
                "c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=60)\n"
                "f = c.makefile('rb')\n"
                "f.readline()\n"
                "c.sendall(b'USER ' + b'u' * 20000)\n"
                "print(f.readline().decode().rstrip())\n"
                "c.sendall(b'u' * 30000 + b'\\r\\nUSER phone\\r\\n')\n"
                "print(f.readline().decode().rstrip())\n"
                "c.sendall(b'CWD ' + b'd' * 9000 + b'\\r\\n')\n"
                "print(f.readline().decode().rstrip())\n"
                "c.sendall(b'PWD\\r\\n')\n"
                "print(f.readline().decode().rstrip())\n");
    out = run_command("timeout 120 /usr/bin/python3 long_line.py " + std::to_string(ftp_port) + " 2>&1");
    EXPECT_EQ(out, "450 File not found.\n331 Password required.\n450 File not found.\n257 \"/\"\n") << out;
    EXPECT_NE(read_whole("output.txt").find("FTP: Command line of more than 8192 bytes refused"), std::string::npos);
}

TEST_F(devices_program, csta_clients_and_tunnel_relays)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string script =
        "import socket, struct, sys\n"
        "port, sip_port = int(sys.argv[1]), int(sys.argv[2])\n"
        "def read_exact(s, n):\n"
        "    data = b''\n"
        "    while len(data) < n:\n"
        "        chunk = s.recv(n - len(data))\n"
        "        if not chunk: return None\n"
        "        data += chunk\n"
        "    return data\n"
        "# CSTA: two requests in one write, no session.\n"
        "def frame(invoke, body):\n"
        "    b = body.encode()\n"
        "    return b'\\0\\0' + struct.pack('>H', len(b) + 8) + invoke.encode() + b\n"
        "make = ('<?xml version=\"1.0\" encoding=\"UTF-8\"?><csta:MakeCall xmlns:csta=\"http://www.ecma-international.org/'\n"
        "        'standards/ecma-323/csta/ed4\"><callingDevice>40</callingDevice><calledDirectoryNumber>41'\n"
        "        '</calledDirectoryNumber></csta:MakeCall>')\n"
        "s = socket.create_connection(('127.0.0.1', port), timeout=30)\n"
        "s.sendall(frame('0017', make) + frame('0042', make))\n"
        "for _ in range(2):\n"
        "    head = read_exact(s, 8)\n"
        "    body = read_exact(s, struct.unpack('>H', head[2:4])[0] - 8)\n"
        "    print('csta', head[4:8].decode(), 'CSTAErrorCode' in body.decode(), 'invalidSessionID' in body.decode())\n"
        "# A trusted address is served without a session of its own; one whose\n"
        "# account does not exist is not.\n"
        "for source in ('127.0.0.3', '127.0.0.4'):\n"
        "    u = socket.create_connection(('127.0.0.1', port), timeout=30, source_address=(source, 0))\n"
        "    u.sendall(frame('0101', make))\n"
        "    u.sendall(frame('0102', make))\n"
        "    for _ in range(2):\n"
        "        head = read_exact(u, 8)\n"
        "        body = read_exact(u, struct.unpack('>H', head[2:4])[0] - 8).decode()\n"
        "        print('trusted', source, head[4:8].decode(), 'invalidDeviceState' in body, 'invalidSessionID' in body)\n"
        "    u.close()\n"
        "# The trusted client lists the domain's devices and watches one: the\n"
        "# list follows its answer under the unsolicited invoke id.\n"
        "u = socket.create_connection(('127.0.0.1', port), timeout=30, source_address=('127.0.0.3', 0))\n"
        "u.sendall(frame('0201', '<GetSwitchingFunctionDevices/>') + frame('0202', '<MonitorStart><monitorObject>'\n"
        "          '<deviceObject>43@example.com</deviceObject></monitorObject></MonitorStart>'))\n"
        "for _ in range(3):\n"
        "    head = read_exact(u, 8)\n"
        "    body = read_exact(u, struct.unpack('>H', head[2:4])[0] - 8).decode()\n"
        "    print('devices', head[4:8].decode(), 'GetSwitchingFunctionDevicesResponse' in body,\n"
        "          '<deviceID>40</deviceID>' in body and '<deviceID>43</deviceID>' in body, '<monitorCrossRefID>' in body)\n"
        "u.close()\n"
        "# A length below 8 closes the connection.\n"
        "s.sendall(b'\\0\\0\\0\\x04abcdefgh')\n"
        "print('closed', s.recv(100) == b'')\n"
        "# The tunnel.\n"
        "def element(tag, value):\n"
        "    return bytes([tag]) + len(value).to_bytes(3, 'big') + value\n"
        "def address(ip, port):\n"
        "    return socket.inet_aton(ip) + struct.pack('>H', port)\n"
        "def read_pdu(s):\n"
        "    head = read_exact(s, 4)\n"
        "    if head is None: return None, None\n"
        "    value = read_exact(s, int.from_bytes(head[1:4], 'big'))\n"
        "    elements = {}\n"
        "    while value:\n"
        "        n = int.from_bytes(value[1:4], 'big')\n"
        "        elements[value[0]] = value[4:4 + n]\n"
        "        value = value[4 + n:]\n"
        "    return head[0], elements\n"
        "local = address('127.0.0.1', sip_port)\n"
        "t = socket.create_connection(('127.0.0.1', port), timeout=30)\n"
        "stun = struct.pack('>HHI', 1, 0, 0x2112A442) + b'transaction1'\n"
        "t.sendall(b'QJN!' + element(1, element(1, stun) + element(2, address('10.0.0.5', 5060)) + element(3, local)))\n"
        "kind, e = read_pdu(t)\n"
        "answer = e[1]\n"
        "print('stun', kind, e[3] == address('10.0.0.5', 5060), answer[0:2] == b'\\x01\\x01', answer[4:20] == stun[4:20],\n"
        "      answer[20:24] == b'\\x00\\x01\\x00\\x08', answer[24:32] == b'\\x00\\x01' + struct.pack('>H', 5060) +\n"
        "      socket.inet_aton('10.0.0.5'))\n"
        "options = ('OPTIONS sip:127.0.0.1 SIP/2.0\\r\\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-tun1\\r\\n'\n"
        "           'From: <sip:probe@10.0.0.5>;tag=t1\\r\\nTo: <sip:127.0.0.1>\\r\\nCall-ID: tunnel-options-1\\r\\n'\n"
        "           'CSeq: 1 OPTIONS\\r\\nMax-Forwards: 70\\r\\nContent-Length: 0\\r\\n\\r\\n').encode()\n"
        "t.sendall(element(1, element(1, options) + element(2, address('10.0.0.5', 5060)) + element(3, local)))\n"
        "kind, e = read_pdu(t)\n"
        "print('sip', kind, e[3] == address('10.0.0.5', 5060), e[1].startswith(b'SIP/2.0 '), b'tunnel-options-1' in e[1])\n"
        "tcp_options = options.replace(b'SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-tun1', b'SIP/2.0/TCP 10.0.0.8:5070;branch=z9hG4bK-tun2')\n"
        "tcp_options = tcp_options.replace(b'tunnel-options-1', b'tunnel-options-2')\n"
        "t.sendall(element(2, element(1, tcp_options) + element(2, address('10.0.0.8', 5070)) + element(3, local)))\n"
        "kind, e = read_pdu(t)\n"
        "print('sip-tcp', kind, e[3] == address('10.0.0.8', 5070), e[1].startswith(b'SIP/2.0 '), b'tunnel-options-2' in e[1])\n"
        "get = b'GET /img/none.png HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n'\n"
        "t.sendall(element(4, element(1, get) + element(2, address('10.0.0.6', 40000)) + element(3, local)))\n"
        "kind, e = read_pdu(t)\n"
        "print('http', kind, e[3] == address('10.0.0.6', 40000), e[1].split(b'\\r\\n')[0].decode())\n"
        "# A peer nobody white-listed opens nothing.\n"
        "o = socket.create_connection(('127.0.0.1', port), timeout=30, source_address=('127.0.0.2', 0))\n"
        "o.sendall(b'QJN!' + element(1, element(1, stun) + element(2, address('10.0.0.7', 5060)) + element(3, local)))\n"
        "print('other', read_pdu(o)[0])\n";
    write_whole("peers.py", script);
    const std::string out = run_command("timeout 120 /usr/bin/python3 peers.py " + std::to_string(http_port) + " " +
                                        std::to_string(sip_port) + " 2>&1");
    EXPECT_EQ(out,
              "csta 0017 True True\n"
              "csta 0042 True True\n"
              "trusted 127.0.0.3 0101 True False\n"
              "trusted 127.0.0.3 0102 True False\n"
              "trusted 127.0.0.4 0101 False True\n"
              "trusted 127.0.0.4 0102 False True\n"
              "devices 0201 True False False\n"
              "devices 9999 False True False\n"
              "devices 0202 False False True\n"
              "closed True\n"
              "stun 2 True True True True True\n"
              "sip 2 True True True\n"
              "sip-tcp 1 True True True\n"
              "http 1 True HTTP/1.1 404 Not Found\n"
              "other None\n")
        << out << read_whole("output.txt");
}

} // namespace
