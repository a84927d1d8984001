// Permission and form-field tests; see permissions.h.
#include "web/ui/permissions.h"

#include "core/log.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "net/connection/tcp_connection.h"
#include "net/connection/web_sessions.h"

namespace {

bool may_edit(tcp_connection& c, int setting_index)
{
    if (!has_web_session(c))
        return false;
    web_session& s = find_web_session(c);
    if (is_admin_level(s))
        return true;
    if (ctrl_read_registry(setting_index).equals("false"))
        return false;
    return s.level == web_level_domain && s.has_domain_access(c.domain_id);
}

} // namespace

bool may_edit_accounts(tcp_connection& c)
{
    return may_edit(c, setting::ac_dom_admin);
}

bool may_edit_trunks(tcp_connection& c)
{
    return may_edit(c, setting::trunk_dom_admin);
}

bool may_edit_dial_plans(tcp_connection& c)
{
    return may_edit(c, setting::dp_dom_admin);
}

bool is_domain_admin_of_connection(tcp_connection& c)
{
    if (!has_web_session(c))
        return false;
    web_session& s = find_web_session(c);
    return is_admin_level(s) || (s.level == web_level_domain && s.has_domain_access(c.domain_id));
}

bool may_change_own_adrbook(tcp_connection& c)
{
    if (!ctrl_read_registry(setting::usr_change_adrbook).equals("false") || is_domain_admin_of_connection(c))
        return true;
    PBX_LOG_DOMAIN(fac_webserver, 4, c.domain_id,
                   "Form: users may not change the address book (setting usr_change_adrbook)");
    return false;
}

bool has_form_field(const std::map<str, str>& fields, const str& name)
{
    auto it = fields.find(name);
    return it != fields.end() && !it->second.is_empty();
}

bool has_form_button(const std::map<str, str>& fields, const str& name)
{
    return has_form_field(fields, name) || has_form_field(fields, name + str(".x"));
}
