// Prepares a folder for the registration load run of register_compare.py:
// the domain named by the host the phones register to, accounts 1000..1999
// with passwords "pw<number>" (the users of sipp/users.csv), made through the
// same account functions the web interface uses, and "pbx.xml" with the SIP
// UDP port on loopback and every other listener closed.
//
// Usage: register_setup FOLDER PORT [DOMAIN]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_folder.h"
#include "app/event_hooks.h"

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER PORT [DOMAIN]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string domain_name = argc > 3 ? argv[3] : "127.0.0.1";
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "bad port %s\n", argv[2]);
        return 2;
    }
    if (!enter_bench_folder(folder))
        return 1;
    if (make_bench_domain(domain_name, 1000, 1999) == 0)
        return 1;
    write_bench_settings(port, std::string());
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
