#include "server/port_commands.h"

#include "core/log.h"
#include "core/tlv_message.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "server/srv_bridge.h"
#include "server/srv_catalogue.h"
#include "system/threads.h"

namespace {

// Inner tags of command 63.
constexpr int tag_codecs = 27;
constexpr int tag_codec_lock = 28;
constexpr int tag_max_codecs = 29;
constexpr int tag_dtmf_mode = 47;

// Commands 11 and 36 reuse tags that mean other things elsewhere: here
// each carries a port number.
constexpr int tag_erased_port = 66;
constexpr int tag_source_port = 57;
constexpr int tag_destination_port = 144;

constexpr int tag_connection = 132;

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
    str e = tlv_encode(by_call_id ? tlv_port_call_id : tlv_port_number, port);
    if (!codecs.is_empty())
        e.append(tlv_encode(tag_codecs, codecs));
    e.append(tlv_encode_flag(tag_codec_lock, codec_lock));
    e.append(tlv_encode_int(tag_max_codecs, max_codecs));
    if (!dtmf_mode.is_empty())
        e.append(tlv_encode(tag_dtmf_mode, dtmf_mode));
    nastel_post(tlv_encode(cmd_set_codecs, e));
}

void delete_call_port(int port)
{
    nastel_post(tlv_encode(cmd_delete_callport, tlv_encode_int(tag_erased_port, port)));
}

void update_port_socket(const str& port, const str& connection)
{
    str e = tlv_encode(tlv_port_number, port);
    e.append(tlv_encode(tag_connection, connection));
    nastel_post(tlv_encode(cmd_update_socket, e));
}

void move_ivr(const str& source, const str& destination)
{
    str e = tlv_encode(tag_source_port, source);
    e.append(tlv_encode(tag_destination_port, destination));
    nastel_post(tlv_encode(cmd_move_ivr, e));
}

void soap_delete_callport(const str& value)
{
    srv_run_mutex.must_own("soap_delete_callport", 0);
    str number;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tag_erased_port: number = element; break;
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
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number: number = element; break;
        case tag_connection: connection = element; break;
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
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tag_source_port: source = element; break;
        case tag_destination_port: destination = element; break;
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
