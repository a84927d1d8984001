#include "server/domain_replication.h"

#include "core/tlv_message.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "system/threads.h"

namespace {

// Inner tags of command 46.
constexpr int tag_domain_group = 43;
constexpr int tag_domain_number = 64;
constexpr int tag_alias_name = 6;

}  // namespace

void replicate_domains()
{
    str groups;
    for (int row = tbl_domains.first(); row != 0; row = tbl_domains.next(row)) {
        str group = tlv_encode_int(tag_domain_number, row);
        const str number(row, 0);
        for (int alias = tbl_domain_alias.first_match(col::domain_alias::domain, number); alias != 0;
             alias = tbl_domain_alias.next_match(alias, col::domain_alias::domain))
            group.append(tlv_encode(tag_alias_name, tbl_domain_alias.get(alias, col::domain_alias::name)));
        groups.append(tlv_encode(tag_domain_group, group));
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
        if (tag != tag_domain_group)
            continue;
        int domain = 0;
        std::vector<str> names;
        int inner = 0;
        str element;
        while (tlv_decode_next(group, inner, element)) {
            if (inner == tag_domain_number)
                domain = element.to_int();
            else if (inner == tag_alias_name)
                names.push_back(element);
        }
        if (domain == 0)
            continue;
        for (const str& name : names)
            srv_domain_aliases[name] = domain;
    }
}
