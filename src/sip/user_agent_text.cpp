#include "sip/user_agent_text.h"

#include "core/format.h"
#include "server/settings.h"
#include "system/settings_table.h"
#include "system/startup.h"

str get_user_agent()
{
    const str product = srv_read_registry(int(setting::app_ua));
    if (product.is_empty())
        return format("Tarvu-PBX/%s", format_arg_cstr(pbx_version));
    return format("%s/%s", format_arg_str(product), format_arg_cstr(pbx_version));
}
