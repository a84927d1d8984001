#include "server/fax_commands.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "core/tlv_message.h"
#include "db/resultset.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "media/call_port.h"
#include "media/fax/fax_start.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/sip_sending.h"
#include "system/threads.h"

namespace {

str port_element(const port_reference& port)
{
    return port.call_id.is_empty() ? tlv_encode(tlv_port_number, port.number)
                                   : tlv_encode(tlv_port_call_id, port.call_id);
}

}  // namespace

void set_fax_detection(const port_reference& port, bool detect)
{
    nastel_post(tlv_encode(cmd_fax_detection, port_element(port) + bridge_element_flag(fax_fields::flag, detect)));
}

void start_t38(const port_reference& port, const str& file, bool answer_tone, bool t38)
{
    str elements = port_element(port);
    bridge_put(elements, fax_fields::file, file);
    if (answer_tone)
        bridge_put_cstr(elements, fax_fields::answer_tone, "ced");
    bridge_put_flag(elements, fax_fields::flag, t38);
    nastel_post(tlv_encode(cmd_start_t38, elements));
}

void add_fax_page(const port_reference& port, const str& page, int count)
{
    str elements = port_element(port);
    bridge_put(elements, fax_fields::page, page);
    bridge_put_int(elements, fax_fields::page_count, count);
    nastel_post(tlv_encode(cmd_add_fax_page, elements));
}

void soap_fax_detection(const str& value)
{
    srv_run_mutex.must_own("soap_fax_detection", 0);
    port_reference which;
    str rest = value, element, flag;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: which.number = element; break;
        case tlv_port_call_id: which.call_id = element; break;
        case fax_fields::flag.tag: flag = element; break;
        default: PBX_LOG(fac_soap, 9, "Fax detection: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(which);
    if (index < 0)
        return;
    get_call_port(index)->detect_fax_tone = flag == "true";
}

void ssoap_start_t38(const str& value)
{
    srv_run_mutex.must_own("ssoap_start_t38", 0);
    port_reference which;
    str rest = value, element, file, tone, flag;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: which.number = element; break;
        case tlv_port_call_id: which.call_id = element; break;
        case fax_fields::file.tag: file = element; break;
        case fax_fields::answer_tone.tag: tone = element; break;
        case fax_fields::flag.tag: flag = element; break;
        default: PBX_LOG(fac_soap, 9, "Start T.38: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(which);
    if (index < 0)
        return;
    start_fax(*get_call_port(index), file, tone == "ced", flag != "false");
}

void soap_add_fax_page(const str& value)
{
    srv_run_mutex.must_own("soap_add_fax_page", 0);
    port_reference which;
    str rest = value, element, page, count;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: which.number = element; break;
        case tlv_port_call_id: which.call_id = element; break;
        case fax_fields::page.tag: page = element; break;
        case fax_fields::page_count.tag: count = element.trim(str(" ")); break;
        default: PBX_LOG(fac_soap, 9, "Add fax page: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(which);
    if (index < 0)
        return;
    // A count that is no number, or too large for one, is no count.
    const int pages = count.is_integer() && count.length() <= 9 ? int(count.to_int64()) : 0;
    call_port& port = *get_call_port(index);
    port.fax.add_page(index, port.log_domain, page, pages);
}

void out_fax_progress(int port, const str& state, const str& page, const str& pages, const str& percent)
{
    const str json = format("{\"state\":%j,\"page\":%j,\"pages\":%j,\"percent\":%j}", format_arg_str(state),
                            format_arg_str(page), format_arg_str(pages), format_arg_str(percent));
    str elements = tlv_encode_int(tlv_port_number, port);
    bridge_put(elements, fax_fields::report, json);
    out_post(tlv_encode(evt_fax_progress, elements));
}

void handle_fax_progress(const str& value)
{
    ctrl_run_mutex.must_own("handle_fax_progress", 0);
    str port, report, rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: port = element; break;
        case fax_fields::report.tag: report = element; break;
        default: PBX_LOG(fac_soap, 9, "Fax progress: element %d ignored", format_arg_int(tag)); break;
        }
    }
    // The leg may be gone already: its call has nothing left to show.
    const int leg = tbl_legs.find_first(col::legs::id, port);
    if (leg == 0)
        return;
    const int call = tbl_legs.get(leg, col::legs::ref).to_int();
    if (call <= 0)
        return;
    tbl_cobjs.set(call, col::cobjs::i8, report, save::now_and_notify);
    const json_value progress(report);
    const str state = json_get_string(progress, str("state"));
    const str page = json_get_string(progress, str("page"));
    const str pages = json_get_string(progress, str("pages"));
    const str percent = json_get_string(progress, str("percent"));
    const int account = tbl_cobjs.get(call, col::cobjs::i1).to_int();
    if (account > 0) {
        resultset no_app_tokens;
        websocket_send_to_account(
            account,
            format("{\"action\":\"fax-update\",\"id\":%j,\"state\":%j,\"page\":%j,\"pages\":%j,\"percent\":%j}",
                   format_arg_str(tbl_cobjs.get(call, col::cobjs::id)), format_arg_str(state), format_arg_str(page),
                   format_arg_str(pages), format_arg_str(percent)),
            no_app_tokens);
    }
    if (state == "send_dcn")
        tbl_cobjs.set(call, col::cobjs::cmc, format("FAX: %s/%s", format_arg_str(page), format_arg_str(pages)),
                      save::now_and_notify);
    else if (state == "finished")
        hooks::hangup_call(call, 486, str("Busy Here"), false);
    hooks::update_fax_status(call, state, page, pages);
}
