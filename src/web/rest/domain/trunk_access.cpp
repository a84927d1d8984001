#include "web/rest/domain/trunk_access.h"

#include "system/registry.h"
#include "system/settings_table.h"
#include "web/rest/admin/admin_answers.h"
#include "web/rest/rest_access.h"

bool check_trunk_access(tcp_connection& c, int domain)
{
    const bool allowed = ctrl_read_registry(setting::trunk_dom_admin).equals("false") ? check_system_admin(c)
                                                                                       : check_domain_admin(c, domain);
    if (!allowed)
        answer_forbidden(c);
    return allowed;
}
