// Placeholder (SEAMS.md): no MariaDB connection or PMS link exists yet; the
// MongoDB connections are served by services/mongodb_client.cpp.
#include "services/external_links.h"

#include "core/recent_list.h"

void mariadb_add_to_poll(poll_set& set)
{
    (void)set;
}

void mariadb_serve(const poll_set& set, time_ns now)
{
    (void)set;
    (void)now;
}

void pms_add_to_poll(poll_set& set)
{
    (void)set;
}

void pms_serve(const poll_set& set, time_ns now)
{
    (void)set;
    (void)now;
}

void start_pms_links()
{
}

pms_links_record pms_links_seam;

pms_link* first_pms_link(int domain)
{
    for (pms_link& link : pms_links_seam.links)
        if (link.domain == domain)
            return &link;
    return nullptr;
}

void send_pms_dnd(pms_link& link, const str& room, const str& state)
{
    keep_recent(pms_links_seam.sent);
    pms_links_seam.sent.push_back({link.domain, str("dnd"), room, state});
}

void send_pms_room_status(pms_link& link, const str& room, const str& status)
{
    keep_recent(pms_links_seam.sent);
    pms_links_seam.sent.push_back({link.domain, str("status"), room, status});
}

pms_domain_record pms_domain_seam;

void pms_connect_domain(int, const str& address, const str&, const str&)
{
    pms_domain_seam.connects++;
    pms_domain_seam.last_address = address;
}

void pms_disconnect_domain(int)
{
    pms_domain_seam.disconnects++;
}
