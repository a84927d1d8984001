// Prepares a folder for the call load run of call_compare.py: the domain
// named by the host the calls are sent to, accounts 1000..1009 with
// passwords "pw<number>" (the callee registers as 1000), made through the
// same account functions the web interface uses, a trunk whose address is
// the caller's (so its calls need no digest, as with the proxy it is
// compared with) and whose calls go to the account the number names, and
// "pbx.xml" with the SIP UDP port on loopback and every other listener
// closed.
//
// Usage: call_setup FOLDER PORT CALLER_ADDRESS [DOMAIN]
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account_create.h"
#include "pbx/accounts.h"
#include "pbx/domains.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// The cells of the password column are encrypted: the program reads them
// with the key it finds in pbx.xml, so both sides use this one.
const char* const key = "AAECAwQFBgcICQoLDA0ODw==";

std::string element(const char* name, const std::string& value)
{
    return "<" + std::string(name) + ">" + value + "</" + name + ">";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER PORT CALLER_ADDRESS [DOMAIN]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int port = std::atoi(argv[2]);
    const std::string caller = argv[3];
    const std::string domain_name = argc > 4 ? argv[4] : "127.0.0.1";
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "bad port %s\n", argv[2]);
        return 2;
    }
    mkdir(folder.c_str(), 0700);
    if (chdir(folder.c_str()) != 0) {
        std::perror(folder.c_str());
        return 1;
    }

    registry_assign_defaults();
    ctrl_write_registry(setting::random, str(key), false);
    init_tables();
    ctrl_run_mutex.lock("call_setup", 1);
    const std::string made = [&] {
        const str answer = create_domain({str(domain_name.c_str())});
        return std::string(answer.data(), size_t(answer.length()));
    }();
    const int domain = find_domain_alias(str(domain_name.c_str()));
    if (domain == 0) {
        std::fprintf(stderr, "the domain %s was not made: %s\n", domain_name.c_str(), made.c_str());
        return 1;
    }
    for (int number = 1000; number <= 1009; number++) {
        const std::string name = std::to_string(number);
        const str id = create_user(domain, 0, {str(name.c_str())}, str("extensions"), false, false);
        if (!id.is_integer()) {
            std::fprintf(stderr, "account %s was not made\n", name.c_str());
            return 1;
        }
        const int ext = tbl_extensions.new_row(true);
        tbl_extensions.set(ext, col::extensions::password, str(("pw" + name).c_str()), true, false);
        tbl_users.set(id.to_int(), col::users::id, str(ext, 0), true, false);
    }
    // No destination rules: the Request-URI's number names the account.
    const int trunk = tbl_trunks.new_row(true);
    tbl_trunks.set(trunk, str("name"), str("carrier"), true, false);
    tbl_trunks.set(trunk, str("type"), str("static"), true, false);
    tbl_trunks.set(trunk, str("domain"), str(domain, 0), true, false);
    tbl_trunks.set(trunk, str("aadr"), str(caller.c_str()), true, false);
    tbl_trunks.set(trunk, str("dial_extension"), str(""), true, false);
    ctrl_run_mutex.unlock("call_setup", 2);

    std::string settings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
    for (const char* closed : {"ip_http_port", "ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port",
                               "ip_sip_tls_port", "ip_snmp_port", "ip_syslog_port"})
        settings += element(closed, "");
    // One source address carries every call of the run: the threshold of
    // black-listing and the cap on new calls per second over UDP (a guard
    // against floods from unknown senders, ten a second by default) are
    // lifted for a known load source, as the proxy compared has neither.
    settings += element("ip_sip_udp_port", "127.0.0.1:" + std::to_string(port)) + element("ip_dhcp_monitor", "0") +
                element("blacklist_attempts", "100000000") + element("max_udp_invite", "0") + element("random", key) +
                "</pbx-config>";
    std::ofstream("pbx.xml", std::ios::binary | std::ios::trunc) << settings;
    std::printf("ready %s\n", folder.c_str());
    return 0;
}
