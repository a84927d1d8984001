// Placeholders; see later_branches.h and SEAMS.md.
#include "web/http/later_branches.h"

#include "web/connection/error_pages.h"
#include "web/connection/tcp_connection.h"

later_branches_seam_state later_branches_seam;

namespace {

void not_found(tcp_connection& c)
{
    send_error_page(c, str("404 Not Found"), str("File was not found"), str());
}

} // namespace

void post_file(tcp_connection& c, const str&)
{
    later_branches_seam.post_file++;
    not_found(c);
}

void parse_multipart_form(tcp_connection& c, const str&, const str&, const str& boundary)
{
    later_branches_seam.multipart++;
    later_branches_seam.last_boundary = boundary;
    not_found(c);
}

void write_backup_tar(tcp_connection&)
{
    later_branches_seam.backup++;
}

void export_domain_xml(tcp_connection&, int)
{
    later_branches_seam.domain_export++;
}

void import_domain_xml(int, const str&)
{
    later_branches_seam.domain_import++;
}
