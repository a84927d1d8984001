// Placeholder (SEAMS.md): no database connection or PMS link exists yet.
#include "services/external_links.h"

void mongodb_add_to_poll(poll_set& set)
{
    (void)set;
}

void mongodb_serve(const poll_set& set, time_ns now)
{
    (void)set;
    (void)now;
}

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
