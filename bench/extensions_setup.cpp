// Prepares a folder for extensions_rest_compare.py: the domain 127.0.0.1
// with extensions 10000..19999 (as register_setup makes them), or the first
// COUNT of them, and "pbx.xml" with the SIP UDP port and HTTP on loopback.
//
// Usage: extensions_setup FOLDER SIP_UDP_PORT HTTP_PORT [COUNT]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_folder.h"
#include "app/event_hooks.h"

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER SIP_UDP_PORT HTTP_PORT [COUNT]\n", argv[0]);
        return 2;
    }
    const int sip = std::atoi(argv[2]), http = std::atoi(argv[3]);
    if (sip <= 0 || sip > 65535 || http <= 0 || http > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    const int count = argc > 4 ? std::atoi(argv[4]) : 10000;
    if (count < 1 || count > 10000) {
        std::fprintf(stderr, "bad count\n");
        return 2;
    }
    if (!enter_bench_folder(argv[1]))
        return 1;
    if (make_bench_domain("127.0.0.1", 10000, 10000 + count - 1) == 0)
        return 1;
    write_bench_settings(sip, settings_element("ip_http_port", "127.0.0.1:" + std::to_string(http)));
    return 0;
}
