// Prepares a folder for users_rest_compare.py: the domain 127.0.0.1 with
// extensions 1000..1999 (as register_setup makes them), 9000 shared
// address-book entries of the domain (so that extension 1000's merged view
// holds 10,000 entries), a 300 KB mono 8000 Hz PCM WAV "recordings/bench.wav"
// left as a voicemail in 1000's mailbox (the message row's number is
// printed), and "pbx.xml" with the SIP UDP port and HTTP on loopback.
//
// Usage: users_setup FOLDER SIP_UDP_PORT HTTP_PORT
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_folder.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/threads.h"
#include "app/event_hooks.h"

namespace {

void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += char((v >> (8 * i)) & 0xFF);
}

void put16(std::string& out, uint32_t v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

// 300000 bytes: the header and a tone's worth of samples.
std::string bench_wav()
{
    const uint32_t data = 300000 - 44;
    std::string out = "RIFF";
    put32(out, 36 + data);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, 8000);
    put32(out, 16000);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data);
    for (uint32_t i = 0; i < data / 2; i++)
        put16(out, uint32_t(int16_t((i % 20) * 1000 - 10000)));
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER SIP_UDP_PORT HTTP_PORT\n", argv[0]);
        return 2;
    }
    const int sip = std::atoi(argv[2]), http = std::atoi(argv[3]);
    if (sip <= 0 || sip > 65535 || http <= 0 || http > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    if (!enter_bench_folder(argv[1]))
        return 1;
    const int domain = make_bench_domain("127.0.0.1", 1000, 1999);
    if (domain == 0)
        return 1;
    mkdir("recordings", 0700);
    {
        std::ofstream out("recordings/bench.wav", std::ios::binary | std::ios::trunc);
        out << bench_wav();
        if (!out.good()) {
            std::perror("recordings/bench.wav");
            return 1;
        }
    }
    ctrl_run_mutex.lock("users_setup", 1);
    for (int i = 0; i < 9000; i++) {
        const int row = tbl_adrbook.new_row(false);
        tbl_adrbook.set(row, col::adrbook::domain, str(domain, 0), save::later);
        tbl_adrbook.set(row, col::adrbook::first, str(("First" + std::to_string(i * 7919 % 9000)).c_str()),
                        save::later);
        tbl_adrbook.set(row, col::adrbook::name, str(("Name" + std::to_string(i % 311)).c_str()), save::later);
        tbl_adrbook.set(row, col::adrbook::number, str(("+4930" + std::to_string(5000000 + i)).c_str()), save::later);
        tbl_adrbook.set(row, col::adrbook::company, str("Bench Company"), save::now);
    }
    const int owner = find_account(domain, str("1000"));
    const int message = tbl_messages.new_row(true);
    tbl_messages.set(message, col::messages::user, str(owner, 0), save::later);
    tbl_messages.set(message, col::messages::type, str("vmail"), save::later);
    tbl_messages.set(message, col::messages::new_, str("false"), save::later);
    tbl_messages.set(message, col::messages::filename, str("recordings/bench.wav"), save::now);
    ctrl_run_mutex.unlock("users_setup", 2);
    write_bench_settings(sip, settings_element("ip_http_port", "127.0.0.1:" + std::to_string(http)));
    std::printf("message %d\n", message);
    return 0;
}
