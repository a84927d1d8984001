// Placeholder; see crm_links.h and SEAMS.md.
#include "services/crm_links.h"

#include "core/recent_list.h"

crm_links_record crm_links_seam;

crm_object& get_crm_link(const str& key)
{
    crm_object& link = crm_links_seam.links[key];
    link.key = key;
    return link;
}

void crm_login(crm_object& link, const str& domain, const str& account, const str& user, const str&,
               const str& address, const str& number, const str&, const str& direction, const str& talk_seconds,
               const str& cmc, bool final, const str& crm_type)
{
    keep_recent(crm_links_seam.logins);
    crm_links_seam.logins.push_back(crm_login_call{link.key, domain, account, user, address, number, direction,
                                                   talk_seconds, cmc, crm_type, final});
}
