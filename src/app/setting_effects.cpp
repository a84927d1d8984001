#include "app/setting_effects.h"

#include <vector>

#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "net/dns_servers.h"
#include "net/interfaces.h"
#include "net/listeners.h"
#include "net/syslog_client.h"
#include "script/acme.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

// The names of a domain: the "name" of every "domain_alias" row of it.
std::vector<str> domain_names(int domain_row)
{
    std::vector<str> names;
    resultset rows = tbl_domain_alias.find_all(col::domain_alias::domain, str(domain_row, 0));
    for (int row : rows)
        names.push_back(tbl_domain_alias.get(row, col::domain_alias::name));
    return names;
}

void acme_url_changed()
{
    str host = ctrl_registry_cell(setting::sys_adr);
    if (!host.is_empty())
        acme_create(std::vector<str>{host});
    for (int row = tbl_domains.first(); row != 0; row = tbl_domains.next(row))
        acme_create(domain_names(row));
}

}  // namespace

void apply_setting_change(int index, const str& old_value, const str& value)
{
    switch (index) {
    case setting::sys_adr:
        if (!ctrl_registry_cell(setting::acme_url).is_empty()) {
            acme_delete(std::vector<str>{old_value});
            acme_create(std::vector<str>{value});
        }
        break;
    case setting::ip_routing_list:
        update_ip_routing_list(value);
        break;
    case setting::acme_url:
        acme_url_changed();
        break;
    case setting::syslog_server_ip:
        set_syslog_server(value);
        break;
    case setting::dns_server:
        set_dns_servers(value);
        break;
    case setting::tunnel_server:
        start_tunnel_client();
        break;
    default:
        break;
    }
}
