// Prepares a folder for provisioning_compare.py: the domain of
// register_setup with extension 1000 (web password "webpw1000"), a phone
// of it in table "macs", and as stored copies the plug-and-play
// description and the template of "############.cfg", whose generated file
// is exactly 4096 bytes; "pbx.xml" with the SIP UDP port (to see the
// program is up) and HTTP on loopback.
//
// Usage: provisioning_setup FOLDER SIP_UDP_PORT HTTP_PORT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_folder.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "system/threads.h"
#include "app/event_hooks.h"

namespace {

void store(const char* name, const std::string& content)
{
    const int row = tbl_webpages.new_row(true);
    tbl_webpages.set(row, col::webpages::name, str(name), save::now);
    tbl_webpages.set(row, col::webpages::content, str(content.c_str()), save::now);
}

// A phone configuration whose expansion for extension 1000 on the MAC
// 000413BE0C00 is 4096 bytes: a few values of the account, then settings.
std::string bench_template()
{
    const std::string head = "account={account}\npassword={password}\nmac={mac}\nproxy={domain}\n";
    const size_t expanded_head = std::string("account=1000\npassword=pw1000\nmac=000413BE0C00\nproxy=127.0.0.1\n").size();
    std::string body;
    for (int i = 0; expanded_head + body.size() < 4096; i++)
        body += "setting." + std::to_string(i) + " = value-" + std::to_string(i * 7919 % 100000) + "\n";
    body.resize(4095 - expanded_head);
    body += "\n";
    return head + body;
}

}  // namespace

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER SIP_UDP_PORT HTTP_PORT\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int sip = std::atoi(argv[2]), http = std::atoi(argv[3]);
    if (sip <= 0 || sip > 65535 || http <= 0 || http > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    if (!enter_bench_folder(folder))
        return 1;
    const int domain = make_bench_domain("127.0.0.1", 1000, 1000);
    if (domain == 0)
        return 1;
    ctrl_run_mutex.lock("provisioning_setup", 1);
    const int account = find_account(domain, str("1000"));
    const int ext = tbl_users.get(account, col::users::id).to_int();
    tbl_extensions.set(ext, str("web_pass"), str("webpw1000"), save::now);
    const int row = tbl_macs.new_row(true);
    tbl_macs.set(row, col::macs::adr, str("000413BE0C00"), save::now);
    tbl_macs.set(row, col::macs::user, str(account, 0), save::now);
    tbl_macs.set(row, col::macs::domain, str(domain, 0), save::now);
    tbl_macs.set(row, col::macs::pass, str("devpass-1000"), save::now);
    store("pnp.xml", "<plug-and-play><file name=\"bench.cfg\"><vendor>Bench</vendor>"
                     "<pattern mac=\"0\">############.cfg</pattern></file></plug-and-play>");
    store("bench.cfg", bench_template());
    ctrl_run_mutex.unlock("provisioning_setup", 2);
    write_bench_settings(sip, settings_element("blacklist_conthres", "100000000") +
                                  settings_element("ip_http_port", "127.0.0.1:" + std::to_string(http)));
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
