#include "web/http/later_branches.h"

#include "system/config_backup.h"
#include "web/connection/tcp_connection.h"

later_branches_seam_state later_branches_seam;

void write_backup_tar(tcp_connection& connection)
{
    build_config_backup(connection.body);
}

void export_domain_xml(tcp_connection&, int)
{
    later_branches_seam.domain_export++;
}

void import_domain_xml(int, const str&)
{
    later_branches_seam.domain_import++;
}
