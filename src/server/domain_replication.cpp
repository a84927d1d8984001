#include "server/domain_replication.h"

#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "system/threads.h"

void replicate_domains()
{
    str groups;
    for (int row = tbl_domains.first(); row != 0; row = tbl_domains.next(row)) {
        str group = bridge_element_int(domain_fields::domain_number, row);
        const str number(row, 0);
        for (int alias = tbl_domain_alias.first_match(col::domain_alias::domain, number); alias != 0;
             alias = tbl_domain_alias.next_match(alias, col::domain_alias::domain))
            bridge_put(group, domain_fields::alias_name, tbl_domain_alias.get(alias, col::domain_alias::name));
        bridge_put(groups, domain_fields::domain_group, group);
    }
    nastel_post(tlv_encode(cmd_replicate_domains, groups));
}

void soap_replicate_domains(const str& value)
{
    srv_run_mutex.must_own("soap_replicate_domains", 0);
    srv_domain_aliases.clear();
    str rest = value;
    int tag = 0;
    str group;
    while (tlv_decode_next(rest, tag, group)) {
        if (tag != domain_fields::domain_group.tag)
            continue;
        int domain = 0;
        std::vector<str> names;
        int inner = 0;
        str element;
        while (tlv_decode_next(group, inner, element)) {
            if (inner == domain_fields::domain_number.tag)
                domain = element.to_int();
            else if (inner == domain_fields::alias_name.tag)
                names.push_back(element);
        }
        if (domain == 0)
            continue;
        for (const str& name : names)
            srv_domain_aliases[name] = domain;
    }
}
