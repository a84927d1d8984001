// Placeholder; see page_templates.h and SEAMS.md.
#include "web/page_templates.h"

#include "web/connection/tcp_connection.h"

void expand_page_template(tcp_connection& connection, const str& content)
{
    connection.body.push_back(content);
}
