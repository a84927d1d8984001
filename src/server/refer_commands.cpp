#include "server/refer_commands.h"

#include "core/log.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/port_lookup.h"
#include "sip/port_dialog.h"
#include "system/threads.h"

namespace {

call_port* refer_command_port(const str& number, const str& call_id)
{
    const int index = lookup_index(number, call_id);
    call_port* port = get_call_port(index);
    if (!port || port->is_free()) {
        PBX_LOG(fac_soap, 7, "ReferResponse: Can't find Call-ID %s",
                format_arg_str(call_id.is_empty() ? number : call_id));
        return nullptr;
    }
    return port;
}

}  // namespace

void soap_refer_response(const str& value)
{
    srv_run_mutex.must_own("soap_refer_response", 0);
    str rest = value, element, number, call_id, reason;
    uint32_t cseq = 0;
    int code = 200;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case 19: number = element; break;
        case 240: call_id = element; break;
        case 36: cseq = element.to_unsigned(); break;
        case 26: code = element.to_int(); break;
        case 51: reason = element; break;
        default: PBX_LOG(fac_soap, 9, "ReferResponse: element %d ignored", format_arg_int(tag)); break;
        }
    }
    if (call_port* port = refer_command_port(number, call_id))
        answer_refer(*port, code, int(cseq), reason);
}

void soap_refer_notify(const str& value)
{
    srv_run_mutex.must_own("soap_refer_notify", 0);
    str rest = value, element, number, call_id, text;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case 19: number = element; break;
        case 240: call_id = element; break;
        case 15: text = element; break;
        default: PBX_LOG(fac_soap, 9, "ReferNotify: element %d ignored", format_arg_int(tag)); break;
        }
    }
    if (call_port* port = refer_command_port(number, call_id))
        notify_refer(*port, text);
}

void soap_send_refer(const str& value)
{
    srv_run_mutex.must_own("soap_send_refer", 0);
    str rest = value, element, number, call_id, target;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case 19: number = element; break;
        case 240: call_id = element; break;
        case 144: target = element; break;
        default: PBX_LOG(fac_soap, 9, "SendRefer: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(number, call_id);
    call_port* port = get_call_port(index);
    if (port && !port->is_free())
        send_port_refer(*port, target);
}
