#include "web/dom_admin_access.h"

#include "system/registry.h"
#include "system/settings_table.h"
#include "web/connection/tcp_connection.h"
#include "web/connection/web_sessions.h"

bool dom_admin_access_allowed(tcp_connection& c)
{
    if (!ctrl_read_registry(setting::ac_dom_admin).equals("false"))
        return true;
    return has_web_session(c) && is_admin_level(find_web_session(c));
}
