// The certificates the started program presents, seen by openssl s_client
// on its HTTPS and SIP-TLS ports: each installation makes its own key and
// certificate at its first start and keeps them, and a certificate stored
// for a domain (over REST, into the table "certificates") is presented to a
// client that names the domain (server name indication), the default one
// to every other.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <map>
#include <memory>
#include <string>

#include "system/program_runner.h"
#include "rest_program.h"
#include "served_pbx.h"
#include "system/system_fixture.h"
#include "tls/builtin_certificates.h"

namespace {

class tls_certificates_program : public system_test {
protected:
    void TearDown() override
    {
        server.reset();
        system_test::TearDown();
    }

    // The program in its own working folder, with HTTP, HTTPS and SIP-TLS
    // on loopback. A folder used before keeps its settings and tables.
    void start(const std::string& folder)
    {
        server.reset();
        server = std::make_unique<served_pbx>([] {});
        mkdir(folder.c_str(), 0700);
        if (ports.count(folder)) {
            const std::array<int, 4>& p = ports[folder];
            sip_port = p[0], http_port = p[1], https_port = p[2], tls_port = p[3];
        } else {
            sip_port = free_udp_port();
            http_port = free_tcp_port();
            https_port = free_tcp_port();
            tls_port = free_tcp_port();
            ports[folder] = {sip_port, http_port, https_port, tls_port};
            write_call_settings(sip_port, element("ip_http_port", http_port) + element("ip_https_port", https_port) +
                                              element("ip_sip_tls_port", tls_port));
            // write_call_settings names a column key: a fresh installation
            // has none and makes its own.
            std::string settings = read_whole("pbx.xml");
            const size_t key = settings.find("<random>");
            settings.erase(key, settings.find("</random>") - key + 9);
            write_whole(folder + "/pbx.xml", settings);
        }
        std::string why;
        ASSERT_TRUE(server->start({"--no-daemon", "--dir", folder, "--log", "9"}, sip_port, why)) << why;
        ASSERT_TRUE(wait_until([&] { return rest_curl(http_port, {.path = "rest/system/config"}) != "000"; }, 60000));
    }

    static std::string element(const char* name, int port)
    {
        return "<" + std::string(name) + ">127.0.0.1:" + std::to_string(port) + "</" + name + ">";
    }

    // What openssl sees of the certificate the port presents, asked with
    // the client options given (a server name or none).
    static std::string presented(int port, const std::string& options, const std::string& what)
    {
        return run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
                           options + " 2>/dev/null | openssl x509 -noout " + what + " 2>&1");
    }
    static std::string fingerprint(int port, const std::string& options = "-noservername")
    {
        return presented(port, options, "-fingerprint -sha256");
    }
    static std::string subject(int port, const std::string& options)
    {
        return presented(port, options, "-subject");
    }

    // A self-signed certificate and key for the name, made by openssl,
    // stored over REST as the given type.
    // The key is openssl's -newkey argument; a command after it may rewrite
    // the key file into another form before it is stored.
    void store(const std::string& type, const std::string& name, const std::string& file,
               const std::string& newkey = "rsa:2048", const std::string& rewrite_key = "true")
    {
        ASSERT_NE(run_command("openssl req -x509 -newkey " + newkey + " -nodes -keyout " + file + ".key -out " +
                              file + ".pem -days 30 -subj '/CN=" + name + "' -addext 'subjectAltName=DNS:" + name +
                              "' 2>&1 && " + rewrite_key + " 2>&1; echo \"exit=$?\"")
                      .find("exit=0"),
                  std::string::npos);
        ASSERT_EQ(upload(type, read_whole(file + ".pem"), read_whole(file + ".key")), "200");
        ASSERT_EQ(rest_answer(), "{}");
    }

    // The upload of the web page's form: the status of the answer, its
    // body in rest_answer().
    std::string upload(const std::string& type, const std::string& chain, const std::string& key)
    {
        auto json_text = [](const std::string& text) {
            std::string out = "\"";
            for (char ch : text)
                out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
            return out + "\"";
        };
        return rest_curl(http_port, {.credentials = "admin:",
                                     .method = "POST",
                                     .path = "rest/system/certs",
                                     .body = "{\"type\":\"" + type + "\",\"public\":" + json_text(chain) +
                                             ",\"private\":" + json_text(key) + "}"});
    }

    std::unique_ptr<served_pbx> server;
    int sip_port = 0, http_port = 0, https_port = 0, tls_port = 0;
    std::map<std::string, std::array<int, 4>> ports;
};

TEST_F(tls_certificates_program, each_installation_makes_its_own_certificate_and_keeps_it)
{
    ASSERT_NO_FATAL_FAILURE(start("first"));
    const std::string first = fingerprint(https_port);
    ASSERT_NE(first.find("sha256 Fingerprint="), std::string::npos) << first;
    EXPECT_EQ(fingerprint(tls_port), first);
    // It names this machine: its host name, localhost and its addresses.
    const std::string text = presented(https_port, "-noservername", "-text");
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_NE(text.find("DNS:" + std::string(host)), std::string::npos) << text;
    EXPECT_NE(text.find("DNS:localhost"), std::string::npos) << text;
    EXPECT_NE(text.find("IP Address:127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: CN = " + std::string(host)), std::string::npos) << text;
    EXPECT_TRUE(served_pbx::output_has("Made this installation's own default certificate for", 30000));

    // Not the certificate that ships in the program.
    write_whole("shipped.pem", to_std(builtin_certificate_default(builtin_rsa_chain)));
    const std::string shipped = run_command("openssl x509 -in shipped.pem -noout -fingerprint -sha256 2>&1");
    ASSERT_NE(shipped.find("sha256 Fingerprint="), std::string::npos) << shipped;
    EXPECT_NE(first, shipped);

    // Kept in the settings file, which only the process reads, the key
    // encrypted; the DTLS certificate is the installation's too.
    struct stat info {};
    ASSERT_EQ(stat("first/pbx.xml", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string settings = read_whole("first/pbx.xml");
    EXPECT_NE(settings.find("<tls_default_key encrypted=\"true\">"), std::string::npos);
    EXPECT_NE(settings.find("<tls_ec_key encrypted=\"true\">"), std::string::npos);
    EXPECT_EQ(settings.find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(settings.find("<tls_ec_certificate>"), std::string::npos);
    const std::string shipped_ec = to_std(builtin_certificate_default(builtin_ec_certificate_text));
    EXPECT_EQ(settings.find(shipped_ec.substr(30, 64)), std::string::npos);

    // Another fresh installation has another one.
    ASSERT_NO_FATAL_FAILURE(start("second"));
    const std::string second = fingerprint(https_port);
    ASSERT_NE(second.find("sha256 Fingerprint="), std::string::npos) << second;
    EXPECT_NE(second, first);

    // The first one, started again, presents what it made before.
    ASSERT_NO_FATAL_FAILURE(start("first"));
    EXPECT_EQ(fingerprint(https_port), first);
}

TEST_F(tls_certificates_program, a_domain_certificate_is_presented_to_a_client_naming_the_domain)
{
    ASSERT_NO_FATAL_FAILURE(start("sni"));
    const std::string own = subject(https_port, "-noservername");
    ASSERT_NE(own.find("subject="), std::string::npos) << own;
    store("domain", "sni.test", "sni");
    store("domain", "*.wild.test", "wild");
    for (int port : {https_port, tls_port}) {
        EXPECT_NE(subject(port, "-servername sni.test").find("CN = sni.test"), std::string::npos) << port;
        EXPECT_NE(subject(port, "-servername SNI.Test").find("CN = sni.test"), std::string::npos) << port;
        EXPECT_NE(subject(port, "-servername a.wild.test").find("CN = *.wild.test"), std::string::npos) << port;
        // No certificate of its own: the default one.
        EXPECT_EQ(subject(port, "-servername other.test"), own) << port;
        EXPECT_EQ(subject(port, "-noservername"), own) << port;
    }
    EXPECT_EQ(fingerprint(https_port, "-servername sni.test"),
              run_command("openssl x509 -in sni.pem -noout -fingerprint -sha256"));
    EXPECT_TRUE(served_pbx::output_has("TLS in domain sni.test", 30000));

    // An operator's own default certificate replaces the installation's.
    store("default", "own.test", "own");
    EXPECT_NE(subject(https_port, "-noservername").find("CN = own.test"), std::string::npos);
    EXPECT_NE(subject(https_port, "-servername sni.test").find("CN = sni.test"), std::string::npos);

    // The table keeps them across a restart.
    ASSERT_NO_FATAL_FAILURE(start("sni"));
    EXPECT_NE(subject(https_port, "-servername sni.test").find("CN = sni.test"), std::string::npos);
    EXPECT_NE(subject(tls_port, "-noservername").find("CN = own.test"), std::string::npos);
    EXPECT_EQ(read_whole("output.txt").find("PRIVATE KEY"), std::string::npos);
}

TEST_F(tls_certificates_program, a_domain_certificate_with_a_p256_key_serves_https_and_sip_tls)
{
    // openssl's own key forms for P-256: PKCS#8 as req writes it, and the
    // "EC PRIVATE KEY" form that `openssl ec` writes.
    ASSERT_NO_FATAL_FAILURE(start("ec"));
    const std::string p256 = "ec -pkeyopt ec_paramgen_curve:P-256";
    store("domain", "ec8.test", "ec8", p256);
    store("domain", "sec1.test", "sec1", p256, "openssl ec -in sec1.key -out sec1.key");
    ASSERT_NE(read_whole("sec1.key").find("BEGIN EC PRIVATE KEY"), std::string::npos);
    store("domain", "rsa.test", "rsa");
    for (const char* name : {"ec8", "sec1"}) {
        const std::string host = std::string(name) + ".test";
        for (int port : {https_port, tls_port}) {
            // The chain is checked against the stored certificate itself.
            const std::string session =
                run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                            " -servername " + host + " -verify_return_error -CAfile " + name + ".pem 2>&1");
            EXPECT_NE(session.find("Verify return code: 0 (ok)"), std::string::npos) << host << " " << session;
            EXPECT_NE(session.find("Cipher is ECDHE-ECDSA-"), std::string::npos) << host << " " << session;
        }
        // A browser's request, its certificate checked against the same file.
        EXPECT_EQ(run_command("timeout 60 curl -s -o /dev/null -w '%{http_code}' -u admin: --cacert " +
                              std::string(name) + ".pem --resolve " + host + ":" + std::to_string(https_port) +
                              ":127.0.0.1 https://" + host + ":" + std::to_string(https_port) +
                              "/rest/system/config 2>&1"),
                  "200")
            << host;
    }
    // Browsers offer ECDSA only with AES-GCM: Chromium's list, as openssl
    // names it.
    const std::string gcm = run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" +
                                        std::to_string(https_port) + " -servername ec8.test -cipher " +
                                        "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
                                        "ECDHE-RSA-AES128-SHA:AES128-GCM-SHA256:AES128-SHA 2>&1");
    EXPECT_NE(gcm.find("Cipher is ECDHE-ECDSA-AES128-GCM-SHA256"), std::string::npos) << gcm;
    // A client that offers no ECDSA suite is refused by the EC domain only.
    EXPECT_EQ(run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" + std::to_string(https_port) +
                          " -servername ec8.test -cipher ECDHE-RSA-AES128-GCM-SHA256:AES128-SHA 2>&1")
                  .find("Cipher is ECDHE"),
              std::string::npos);
    // A P-384 key is stored as it comes but cannot sign here: its domain is
    // refused with the reason logged, not served a signature made as if on
    // P-256.
    store("domain", "p384.test", "p384", "ec -pkeyopt ec_paramgen_curve:P-384",
          "openssl ec -in p384.key -out p384.key");
    const std::string p384 = run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" +
                                         std::to_string(https_port) + " -servername p384.test 2>&1");
    EXPECT_NE(p384.find("alert handshake failure"), std::string::npos) << p384;
    EXPECT_TRUE(served_pbx::output_has("No certificate with a usable key for domain p384.test", 30000));
    // RSA certificates keep their suites, next to the EC ones.
    for (const char* name : {"rsa.test", "other.test"}) {
        const std::string session = run_command("echo | timeout 60 openssl s_client -connect 127.0.0.1:" +
                                                std::to_string(https_port) + " -servername " + name + " 2>&1");
        EXPECT_NE(session.find("Cipher is ECDHE-RSA-"), std::string::npos) << name << " " << session;
    }
}

TEST_F(tls_certificates_program, a_certificate_to_present_without_its_key_is_refused)
{
    // Stored without its key, a default certificate left every HTTPS and
    // SIP-TLS client refused, and a domain's one every client naming it.
    ASSERT_NO_FATAL_FAILURE(start("keyless"));
    const std::string own = fingerprint(https_port);
    ASSERT_NE(own.find("sha256 Fingerprint="), std::string::npos) << own;
    store("domain", "kept.test", "kept");
    const std::string kept = fingerprint(https_port, "-servername kept.test");
    ASSERT_NE(kept.find("sha256 Fingerprint="), std::string::npos) << kept;
    // A trusted authority needs no key.
    ASSERT_EQ(upload("server", read_whole("kept.pem"), ""), "200");
    const std::string rows = (rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/certs"}), rest_answer());

    ASSERT_NE(run_command("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ecless.key "
                          "-out ecless.pem -days 30 -subj '/CN=ecless.test' 2>&1; echo \"exit=$?\"")
                  .find("exit=0"),
              std::string::npos);

    struct refused_upload {
        const char* type;
        const char* file;
        const char* key; // the key text sent: none, or one that holds no private key
    } uploads[] = {
        {"default", "kept", ""},
        {"domain", "kept", ""},
        {"domain", "ecless", ""},
        {"domain", "kept", "{}"},
        {"domain", "ecless", "{}"},
    };
    for (const refused_upload& u : uploads) {
        EXPECT_EQ(upload(u.type, read_whole(std::string(u.file) + ".pem"), u.key), "404") << u.type << " " << u.file;
        EXPECT_NE(rest_answer().find(u.key[0] ? "no readable private key" : "needs its private key"), std::string::npos)
            << u.type << " " << u.file << " " << rest_answer();
    }
    EXPECT_TRUE(served_pbx::output_has("certificate not stored: a domain or default certificate needs its private key",
                                       30000));
    // Nothing was stored, and every client is still served as before.
    EXPECT_EQ((rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/certs"}), rest_answer()), rows);
    for (int port : {https_port, tls_port}) {
        EXPECT_EQ(fingerprint(port), own) << port;
        EXPECT_EQ(fingerprint(port, "-servername kept.test"), kept) << port;
        EXPECT_EQ(fingerprint(port, "-servername ecless.test"), own) << port;
    }
}

TEST_F(tls_certificates_program, a_new_default_certificate_takes_the_place_of_the_old_one)
{
    // A second default certificate was kept beside the first: deleting it
    // brought back the installation's own until a restart, and then the
    // first one again, which the page had shown as served all along.
    ASSERT_NO_FATAL_FAILURE(start("defaults"));
    const std::string own = fingerprint(https_port);
    ASSERT_NE(own.find("sha256 Fingerprint="), std::string::npos) << own;
    store("default", "first.test", "first");
    store("default", "second.test", "second");
    EXPECT_NE(subject(https_port, "-noservername").find("CN = second.test"), std::string::npos);
    ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/certs?type=default"}), "200");
    const std::string listed = rest_answer();
    EXPECT_NE(listed.find("\"subject\":\"second.test\""), std::string::npos) << listed;
    EXPECT_EQ(listed.find("first.test"), std::string::npos) << listed;
    const size_t id_at = listed.find("\"id\":");
    ASSERT_NE(id_at, std::string::npos) << listed;
    const std::string id = std::to_string(std::stoi(listed.substr(id_at + 5)));

    ASSERT_EQ(rest_curl(http_port,
                        {.credentials = "admin:", .method = "DELETE", .path = "rest/system/certs?id=" + id}),
              "200");
    EXPECT_EQ(rest_answer(), "\"ok\"");
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(rest_curl(http_port, {.credentials = "admin:", .path = "rest/system/certs?type=default"}), "200");
        EXPECT_EQ(rest_answer(), "[]") << round;
        for (int port : {https_port, tls_port})
            EXPECT_EQ(fingerprint(port), own) << port << " " << round;
        if (round == 0) {
            ASSERT_NO_FATAL_FAILURE(start("defaults"));
        }
    }
}

TEST_F(tls_certificates_program, plain_text_on_a_tls_port_is_refused_at_once)
{
    // A browser sent to the HTTPS port with http://, or a phone speaking
    // plain SIP to the SIP-TLS port, waited for the idle time-out, the
    // server reading its text as the head of a long record.
    ASSERT_NO_FATAL_FAILURE(start("plain"));
    auto answer = [](int port, const std::string& text) {
        return run_command("python3 -c 'import socket,sys\n"
                           "s=socket.create_connection((\"127.0.0.1\"," + std::to_string(port) + "))\n"
                           "s.settimeout(30)\ns.sendall(sys.argv[1].encode())\nb=b\"\"\n"
                           "try:\n while True:\n  d=s.recv(100)\n  if not d: break\n  b+=d\n"
                           "except socket.timeout: print(\"still open\")\nprint(b.hex())' '" + text + "' 2>&1");
    };
    const std::string http = "GET /rest/system/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string sip = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5061\r\n\r\n";
    for (int port : {https_port, tls_port}) {
        // The unexpected-message alert, then the end of the connection.
        EXPECT_EQ(answer(port, port == https_port ? http : sip), "1503030002020a\n") << port;
    }
    EXPECT_TRUE(served_pbx::output_has("No TLS record from the client", 30000));
    // TLS clients are served as before.
    EXPECT_NE(fingerprint(https_port).find("sha256 Fingerprint="), std::string::npos);
    EXPECT_EQ(run_command("timeout 60 curl -s -k -o /dev/null -w '%{http_code}' -u admin: https://127.0.0.1:" +
                          std::to_string(https_port) + "/rest/system/config 2>&1"),
              "200");
}

} // namespace
