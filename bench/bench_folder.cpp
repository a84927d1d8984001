#include "bench_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/account_create.h"
#include "pbx/account/accounts.h"
#include "pbx/domain/domains.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// The cells of the password column are encrypted: the program reads them
// with the key it finds in pbx.xml, so both sides use this one.
const char* const key = "AAECAwQFBgcICQoLDA0ODw==";

}  // namespace

std::string settings_element(const char* name, const std::string& value)
{
    return "<" + std::string(name) + ">" + value + "</" + name + ">";
}

bool enter_bench_folder(const std::string& folder)
{
    mkdir(folder.c_str(), 0700);
    if (chdir(folder.c_str()) == 0)
        return true;
    std::perror(folder.c_str());
    return false;
}

int make_bench_domain(const std::string& domain_name, int first, int last)
{
    registry_assign_defaults();
    ctrl_write_registry(setting::random, str(key), false);
    init_tables();
    ctrl_run_mutex.lock("bench_folder", 1);
    const str made = create_domain({str(domain_name.c_str())});
    const int domain = find_domain_alias(str(domain_name.c_str()));
    if (domain == 0)
        std::fprintf(stderr, "the domain %s was not made: %.*s\n", domain_name.c_str(), made.length(), made.data());
    for (int number = first; domain != 0 && number <= last; number++) {
        const std::string name = std::to_string(number);
        const str id = create_user(domain, 0, {str(name.c_str())}, str("extensions"), false, false);
        if (!id.is_integer()) {
            std::fprintf(stderr, "account %s was not made\n", name.c_str());
            ctrl_run_mutex.unlock("bench_folder", 2);
            return 0;
        }
        const int ext = tbl_extensions.new_row(true);
        tbl_extensions.set(ext, col::extensions::password, str(("pw" + name).c_str()), save::now);
        tbl_users.set(id.to_int(), col::users::id, str(ext, 0), save::now);
    }
    ctrl_run_mutex.unlock("bench_folder", 3);
    return domain;
}

void add_bench_trunk(int domain, const std::string& address)
{
    const int trunk = tbl_trunks.new_row(true);
    tbl_trunks.set(trunk, str("name"), str("carrier"), save::now);
    tbl_trunks.set(trunk, str("type"), str("static"), save::now);
    tbl_trunks.set(trunk, str("domain"), str(domain, 0), save::now);
    tbl_trunks.set(trunk, str("aadr"), str(address.c_str()), save::now);
    tbl_trunks.set(trunk, str("dial_extension"), str(""), save::now);
}

void write_bench_settings(int port, const std::string& extra_elements)
{
    std::string settings = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>";
    for (const char* closed : {"ip_http_port", "ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port",
                               "ip_sip_tls_port", "ip_snmp_port", "ip_syslog_port"})
        if (extra_elements.find("<" + std::string(closed) + ">") == std::string::npos)
            settings += settings_element(closed, "");
    // Until a registration or call succeeds from a port, each request from
    // the one load address counts towards black-listing; the threshold is
    // put out of reach for this known source (the peers compared have no
    // such guard).
    // The load comes from one sipp socket, thousands of new dialogs a
    // second: the bound on new dialogs per source is off for it, as the
    // peers compared have none.
    // The sipp phones register once, for the hour they ask (as Kamailio
    // grants it), and never refresh: with the default ceiling of six
    // minutes their bindings would end in the middle of a comparison.
    settings += settings_element("ip_sip_udp_port", "127.0.0.1:" + std::to_string(port)) +
                settings_element("ip_dhcp_monitor", "0") + settings_element("blacklist_attempts", "100000000") +
                settings_element("sip_new_dialog_rate", "0") + settings_element("max_expires", "3600") + extra_elements + settings_element("random", key) +
                "</pbx-config>";
    std::ofstream("pbx.xml", std::ios::binary | std::ios::trunc) << settings;
}
