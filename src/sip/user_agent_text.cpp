#include "sip/user_agent_text.h"

#include "core/format.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/startup_state.h"

namespace {

str user_agent_of(const str& product)
{
    if (product.is_empty())
        return format("Tarvu-PBX/%s", format_arg_cstr(pbx_version));
    return format("%s/%s", format_arg_str(product), format_arg_cstr(pbx_version));
}

}  // namespace

str get_user_agent()
{
    // Every message the server half writes names it: written anew only
    // when the setting changed. Read under srv_run_mutex, like the setting.
    static str kept_product, kept;
    static bool made = false;
    const str& product = srv_registry_cell(int(setting::app_ua));
    if (!made || !kept_product.equals(product)) {
        kept_product = product;
        kept = user_agent_of(product);
        made = true;
    }
    return kept;
}

str get_user_agent_control()
{
    return user_agent_of(ctrl_read_registry(int(setting::app_ua)));
}
