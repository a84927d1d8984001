// Prepares a folder for web_tls_compare.py: the registration domain of
// register_setup (127.0.0.1, accounts 1000..1999 with passwords
// "pw<number>"), a 4 KiB row "css/bench.css" of the table "webpages", and
// "pbx.xml" with the SIP UDP port (to see the program is up), HTTP, HTTPS
// and SIP over TLS on loopback. It also writes what the peers serve from:
// "www/css/bench.css" with the same bytes, and the program's default RSA
// certificate chain and key ("cert.pem", "key.pem"), so that both sides
// present the same certificate.
//
// Usage: web_tls_setup FOLDER SIP_UDP_PORT HTTP_PORT HTTPS_PORT SIP_TLS_PORT
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_folder.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "system/threads.h"
#include "tls/builtin_certificates.h"
#include "app/event_hooks.h"

namespace {

// A style sheet of exactly 4096 bytes: text a browser would fetch as it is.
std::string bench_page()
{
    std::string page = "/* 4 KiB page of the web benchmark */\n";
    for (int i = 0; page.size() < 4096; i++)
        page += ".row" + std::to_string(i) + " { margin: 0 " + std::to_string(i % 17) + "px; color: #" +
                std::to_string(100000 + i * 37 % 899999) + "; }\n";
    page.resize(4095);
    page += "\n";
    return page;
}

bool write_file(const std::string& name, const std::string& content)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
    if (out.good())
        return true;
    std::perror(name.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s FOLDER SIP_UDP_PORT HTTP_PORT HTTPS_PORT SIP_TLS_PORT\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int ports[4];
    for (int i = 0; i < 4; i++) {
        ports[i] = std::atoi(argv[2 + i]);
        if (ports[i] <= 0 || ports[i] > 65535) {
            std::fprintf(stderr, "bad port %s\n", argv[2 + i]);
            return 2;
        }
    }
    if (!enter_bench_folder(folder))
        return 1;
    if (make_bench_domain("127.0.0.1", 1000, 1999) == 0)
        return 1;
    const std::string page = bench_page();
    ctrl_run_mutex.lock("web_tls_setup", 1);
    const int row = tbl_webpages.new_row(true);
    tbl_webpages.set(row, col::webpages::name, str("css/bench.css"), save::now);
    tbl_webpages.set(row, col::webpages::content, str(page.c_str()), save::now);
    tbl_webpages.set(row, col::webpages::timestamp, str("Tue, 01 Dec 2026 10:00:00 GMT"), save::now);
    ctrl_run_mutex.unlock("web_tls_setup", 2);
    // Every TCP connection (a TLS one three times) counts towards black-
    // listing its address until it proves itself; the load client opens its
    // 50 connections from one known address in a moment, so the threshold is
    // put out of reach here as write_bench_settings does for failed attempts
    // (the peers compared have no such guard).
    write_bench_settings(ports[0], settings_element("blacklist_conthres", "100000000") +
                                       settings_element("ip_http_port", "127.0.0.1:" + std::to_string(ports[1])) +
                                       settings_element("ip_https_port", "127.0.0.1:" + std::to_string(ports[2])) +
                                       settings_element("ip_sip_tls_port", "127.0.0.1:" + std::to_string(ports[3])));
    mkdir("www", 0700);
    mkdir("www/css", 0700);
    const str chain = builtin_certificate_default(builtin_rsa_chain);
    const str key = builtin_certificate_default(builtin_rsa_key);
    if (!write_file("www/css/bench.css", page) ||
        !write_file("cert.pem", std::string(chain.data(), size_t(chain.length()))) ||
        !write_file("key.pem", std::string(key.data(), size_t(key.length()))))
        return 1;
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
