// Prepares a folder for directory_compare.py: the domain "dir.test" with
// extensions 1000 up to 1000+ENTRIES-1 (password "pw<number>"), first names
// from a fixed list (four in ten begin with "J") and last names
// "Name<number>", a 1 MiB file "tftp/file1m.bin", and "pbx.xml" with SIP,
// LDAP and TFTP on loopback.
//
// Usage: directory_setup FOLDER SIP_PORT LDAP_PORT TFTP_PORT ENTRIES
#include <sys/stat.h>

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

const char* const first_names[] = {"James", "Anna", "John", "Maria", "Peter", "Julia", "Karl", "Jane", "Otto", "Eva"};

} // namespace

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s FOLDER SIP_PORT LDAP_PORT TFTP_PORT ENTRIES\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int sip = std::atoi(argv[2]), ldap = std::atoi(argv[3]), tftp = std::atoi(argv[4]);
    const int entries = std::atoi(argv[5]);
    if (sip <= 0 || ldap <= 0 || tftp <= 0 || entries <= 0 || entries > 5000) {
        std::fprintf(stderr, "bad ports or entry count\n");
        return 2;
    }
    if (!enter_bench_folder(folder))
        return 1;
    const int domain = make_bench_domain("dir.test", 1000, 1000 + entries - 1);
    if (domain == 0)
        return 1;
    ctrl_run_mutex.lock("directory_setup", 1);
    for (int n = 0; n < entries; n++) {
        const int account = find_account(domain, str(std::to_string(1000 + n).c_str()));
        const int ext = tbl_users.get(account, col::users::id).to_int();
        tbl_extensions.set(ext, str("first_name"), str(first_names[n % 10]), save::now);
        tbl_extensions.set(ext, str("display_name"), str(("Name" + std::to_string(1000 + n)).c_str()), save::now);
    }
    ctrl_run_mutex.unlock("directory_setup", 2);
    mkdir("tftp", 0755);
    std::ofstream file("tftp/file1m.bin", std::ios::binary);
    for (int i = 0; i < 1048576; i++)
        file.put(char((i * 7 + i / 512) & 0xff));
    file.close();
    write_bench_settings(sip, settings_element("ip_ldap_port", "127.0.0.1:" + std::to_string(ldap)) +
                                  settings_element("ip_tftp_port", "127.0.0.1:" + std::to_string(tftp)));
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
