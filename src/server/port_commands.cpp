#include "server/port_commands.h"

#include "core/log.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/port_lookup.h"
#include "media/port_reinvite.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "system/threads.h"

namespace {

// Commands 11 and 36 reuse tags that mean other things elsewhere: here
// each carries a port number.

// A port number 0..1023 from a decimal text; -1 for anything else. Long
// digit runs are out of range whatever a wrapped reading would give.
int port_number(const str& text)
{
    const str digits = text.trim(str(" \t"));
    if (!digits.is_integer() || digits.length() > 6)
        return -1;
    const int64_t n = digits.to_int64();
    return n >= 0 && n < call_port_count ? int(n) : -1;
}

}  // namespace

void set_port_codecs(const str& port, const str& codecs, bool codec_lock, int max_codecs, const str& dtmf_mode,
                     bool by_call_id)
{
    const int port_tag = by_call_id ? tlv_port_call_id : tlv_port_number;
    const auto element_by_element = [&] {
        str e = tlv_encode(port_tag, port);
        if (!codecs.is_empty())
            bridge_put(e, port_command_fields::codecs, codecs);
        bridge_put_flag(e, port_command_fields::codec_lock, codec_lock);
        bridge_put_int(e, port_command_fields::max_codecs, max_codecs);
        if (!dtmf_mode.is_empty())
            bridge_put(e, port_command_fields::dtmf_mode, dtmf_mode);
        return tlv_encode(cmd_set_codecs, e);
    };
    nastel_post(write_message(
        cmd_set_codecs,
        [&](auto& out) {
            out.bytes(port_tag, port);
            if (!codecs.is_empty())
                out.bytes(port_command_fields::codecs.tag, codecs);
            out.bytes(port_command_fields::codec_lock.tag, codec_lock ? true_str : false_str);
            out.decimal(port_command_fields::max_codecs.tag, max_codecs);
            if (!dtmf_mode.is_empty())
                out.bytes(port_command_fields::dtmf_mode.tag, dtmf_mode);
        },
        element_by_element));
}

void delete_call_port(int port)
{
    nastel_post(tlv_encode(cmd_delete_callport, bridge_element_int(port_command_fields::erased_port, port)));
}

void update_port_socket(const str& port, const str& connection)
{
    str e = tlv_encode(tlv_port_number, port);
    bridge_put(e, port_command_fields::connection, connection);
    nastel_post(tlv_encode(cmd_update_socket, e));
}

void move_ivr(const str& source, const str& destination)
{
    str e = bridge_element(port_command_fields::source_port, source);
    bridge_put(e, port_command_fields::destination_port, destination);
    nastel_post(tlv_encode(cmd_move_ivr, e));
}

void soap_delete_callport(const str& value)
{
    srv_run_mutex.must_own("soap_delete_callport", 0);
    str number;
    tlv_view_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case port_command_fields::erased_port.tag: number = element; break;
        default: PBX_LOG(fac_soap, 9, "Delete call port: element %d ignored", format_arg_int(tag)); break;
        }
    }
    // A free port is released all the same: the control half is told
    // (event 16) and can drop a leg it still holds for it.
    const int index = port_number(number);
    if (index >= 0)
        erase_call_port(index);
}

void soap_update_socket(const str& value)
{
    srv_run_mutex.must_own("soap_update_socket", 0);
    str number, connection;
    tlv_view_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case tlv_port_number: number = element; break;
        case port_command_fields::connection.tag: connection = element; break;
        default: PBX_LOG(fac_soap, 9, "Update socket: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = port_number(number);
    if (index >= 0)
        get_call_port(index)->contact_text = connection;
}

void soap_move_ivr(const str& value)
{
    srv_run_mutex.must_own("soap_move_ivr", 0);
    str source, destination;
    tlv_view_reader reader(value);
    str element;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case port_command_fields::source_port.tag: source = element; break;
        case port_command_fields::destination_port.tag: destination = element; break;
        default: PBX_LOG(fac_soap, 9, "Move IVR: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int from = port_number(source);
    const int to = port_number(destination);
    // A port copied into itself would give its player away to itself.
    if (from < 0 || to < 0 || from == to)
        return;
    get_call_port(to)->copy_state(*get_call_port(from));
}

void soap_set_codecs(const str& value)
{
    srv_run_mutex.must_own("soap_set_codecs", 0);
    port_reference named;
    tlv_view_reader reader(value);
    str element, codecs, strict, limit, inband;
    int tag = 0;
    while (reader.next(tag, element)) {
        switch (tag) {
        case tlv_port_number: named.number = element; break;
        case tlv_port_call_id: named.call_id = element; break;
        case port_command_fields::codecs.tag: codecs = element; break;
        case port_command_fields::codec_lock.tag: strict = element; break;
        case port_command_fields::max_codecs.tag: limit = element; break;
        case port_command_fields::dtmf_mode.tag: inband = element; break;
        default: PBX_LOG(fac_media, 9, "Set codecs: element %d ignored", format_arg_int(tag)); break;
        }
    }
    const int index = lookup_index(named);
    if (index < 0)
        return;
    call_port* port = get_call_port(index);
    const uint32_t most = limit.is_empty() ? 256u : limit.to_unsigned();
    set_codecs(*port, codecs, strict.equals_nocase("true"), inband, most);
}
