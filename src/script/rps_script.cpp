// The redirection service's script call; see rps_script.h.
#include "script/rps_script.h"

#include "script/script_calls.h"
#include "system/registry.h"
#include "system/settings_table.h"

void rps_call(const str& action, const str& mac, const str& domain_name, int http_port, int https_port)
{
    const int accounts[] = {setting::provuser,  setting::provuser2, setting::provuser3, setting::provuser4,
                            setting::provuser5, setting::provuser6, setting::provuser9};
    bool any = false;
    for (const int account : accounts)
        any = any || !ctrl_read_registry(account).is_empty();
    if (!any)
        return;
    run_script_entry(entry_rps,
                     {script_value::text(action), script_value::text(mac), script_value::text(domain_name),
                      script_value::number(http_port), script_value::number(https_port)},
                     {action, mac, domain_name});
}
