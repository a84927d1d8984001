#pragma once
// The branches of the continued request chain that later parts of the
// connection server, the web interface back end and system maintenance
// build, each with its final name.
//
// Placeholders until those exist (SEAMS.md): see each one.
#include "core/str.h"

class tcp_connection;

// The web interface's form posts (and GETs with parameters), built in
// web/ui/form_posts.cpp and web/ui/multipart_form.cpp.
void post_file(tcp_connection& connection, const str& path);
void parse_multipart_form(tcp_connection& connection, const str& path, const str& body, const str& boundary);
// The configuration backup (system/config_backup.h), written into the
// connection's body.
void write_backup_tar(tcp_connection& connection);
// One tenant's export, written into the connection's body. Placeholder:
// nothing is written (an empty archive).
void export_domain_xml(tcp_connection& connection, int domain);
// Reads one tenant's export into the domain. Placeholder: reads nothing.
void import_domain_xml(int domain, const str& archive);

struct later_branches_seam_state {
    int call_state = 0, playpage = 0, basic_login = 0, link_login = 0, audio = 0,
        domain_export = 0, domain_import = 0;
};
extern later_branches_seam_state later_branches_seam;
