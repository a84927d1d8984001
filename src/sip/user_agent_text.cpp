#include "sip/user_agent_text.h"

#include "core/format.h"
#include "server/settings.h"
#include "system/registry.h"
#include "system/settings_table.h"
#include "system/startup.h"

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
    return user_agent_of(srv_read_registry(int(setting::app_ua)));
}

str get_user_agent_control()
{
    return user_agent_of(ctrl_read_registry(int(setting::app_ua)));
}
