#include "pbx/call/call_start.h"

#include "core/log.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/call/call_objects.h"
#include "pbx/call/call_rows.h"

const char* call_start_kind_name(call_start_kind kind)
{
    switch (kind) {
    case call_start_kind::offer: return "offer";
    case call_start_kind::auto_attendant: return "auto_attendant";
    case call_start_kind::intercom: return "intercom";
    case call_start_kind::cell_phone: return "cell_phone";
    case call_start_kind::external: return "external";
    case call_start_kind::hunt: return "hunt";
    case call_start_kind::mailbox: return "mailbox";
    case call_start_kind::fax: return "fax";
    case call_start_kind::conference: return "conference";
    case call_start_kind::paging: return "paging";
    case call_start_kind::queue: return "queue";
    case call_start_kind::service_flag: return "service_flag";
    case call_start_kind::ivr_node: return "ivr_node";
    case call_start_kind::alert: return "alert";
    }
    PBX_LOG(fac_app, 1, "Unknown call start kind %d", format_arg_int(int(kind)));
    return "unknown";
}

bool start_call_application(int call, const call_start& how)
{
    const str type = tbl_cobjs.get(call, col::cobjs::type);
    const call_class* application = find_call_class(type);
    if (application && application->start) {
        application->start(call, how);
        return true;
    }
    const int domain = tbl_cobjs.cell(call, col::cobjs::domain).to_int();
    PBX_LOG_DOMAIN(fac_app, 3, domain, "Call %d: No application for type %s (%s)", format_arg_int(call),
                   format_arg_str(type), format_arg_cstr(call_start_kind_name(how.kind)));
    hangup_call(call, 404, str("Not Found"), false);
    return false;
}
