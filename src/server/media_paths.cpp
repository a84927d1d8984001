#include "server/media_paths.h"

#include <set>
#include <vector>

#include "core/hooks.h"
#include "core/log.h"
#include "core/str_slice.h"
#include "core/tlv_message.h"
#include "db/resultset.h"
#include "media/call_port.h"
#include "media/conference_mixer.h"
#include "media/port_passthrough.h"
#include "media/rtp_destinations.h"
#include "media/rtp_send.h"
#include "server/command_port_text.h"
#include "server/element_writer.h"
#include "server/srv_bridge.h"
#include "sip/sip_sending.h"
#include "system/threads.h"

namespace {

call_port* port_at(int index)
{
    return index < 0 ? nullptr : get_call_port(index);
}

// The one port of a command (elements 19 and 240) and its mute flag.
struct port_and_flag {
    port_reference port;
    bool flag = false;
    str room;
};

port_and_flag read_port_and_flag(const str& value, const char* what)
{
    port_and_flag out;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number:
        case tlv_port_call_id: out.port = port_reference_of(tag, element); break;
        // Exactly "true": the flag is written by our own builders.
        case media_path_fields::flag.tag: out.flag = element == "true"; break;
        case media_path_fields::room.tag: out.room = element; break;
        default: PBX_LOG(fac_soap, 9, "%s: element %d ignored", format_arg_cstr(what), format_arg_int(tag)); break;
        }
    }
    return out;
}

}  // namespace

void change_rtp_dest(const str& port_text, const str& destination)
{
    str elements = tlv_encode_port(port_text);
    bridge_put(elements, media_path_fields::add, destination);
    nastel_post(tlv_encode(cmd_change_rtp_dest, elements));
}

void clear_rtp_dest(const str& port_text)
{
    nastel_post(tlv_encode(cmd_clear_rtp_dest, tlv_encode_port(port_text)));
}

void connect_calls(const str& port_a, const str& port_b)
{
    const auto element_by_element = [&] {
        str elements = tlv_encode_port(port_a);
        elements.append(tlv_encode_port(port_b));
        return tlv_encode(cmd_connect_calls, elements);
    };
    nastel_post(write_message(
        cmd_connect_calls,
        [&](auto& out) {
            out.bytes(tlv_port_tag(port_a), port_a);
            out.bytes(tlv_port_tag(port_b), port_b);
        },
        element_by_element));
}

void mute_call(const str& port_text, bool mute, int account)
{
    str elements = tlv_encode_port(port_text);
    bridge_put_flag(elements, media_path_fields::flag, mute);
    nastel_post(tlv_encode(cmd_call_mute, elements));
    if (!hooks::account_is_extension(account))
        return;
    resultset no_app_tokens;
    websocket_send_to_account(account,
                              str(mute ? "{\"action\":\"mute\",\"muted\":true}" : "{\"action\":\"mute\",\"muted\":false}"),
                              no_app_tokens);
}

void conference_mute(const str& room, bool mute)
{
    str elements = bridge_element(media_path_fields::room, room);
    bridge_put_flag(elements, media_path_fields::flag, mute);
    nastel_post(tlv_encode(cmd_conf_mute, elements));
}

void soap_change_rtp_dest(const str& value)
{
    srv_run_mutex.must_own("soap_change_rtp_dest", 0);
    port_reference ref;
    std::set<str> to_add, to_remove;
    str rest = value, element;
    int tag = 0;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case tlv_port_number:
        case tlv_port_call_id: ref = port_reference_of(tag, element); break;
        case media_path_fields::add.tag: to_add.insert(element); break;
        case media_path_fields::remove.tag: to_remove.insert(element); break;
        default: PBX_LOG(fac_soap, 9, "Change RTP destination: element %d ignored", format_arg_int(tag)); break;
        }
    }
    call_port* port = port_at(lookup_index(ref));
    if (!port)
        return;
    std::vector<int> touched;
    for (const str& text : to_add) {
        const int index = lookup_index(port_reference_of_text(text));
        touched.push_back(index);
        add_rtp_dest(*port, index);
    }
    for (const str& text : to_remove) {
        const int index = lookup_index(port_reference_of_text(text));
        touched.push_back(index);
        remove_rtp_dest(*port, index);
    }
    determine_pt_mode(*port);
    for (int index : touched) {
        if (call_port* other = index >= 0 && index <= 1023 ? get_call_port(index) : nullptr)
            determine_pt_mode(*other);
    }
    start_sending(*port);
    // Ports now forwarded outside the clock may have left it nothing to do.
    stop_idle_media_clock();
}

void soap_clear_rtp_dest(const str& value)
{
    srv_run_mutex.must_own("soap_clear_rtp_dest", 0);
    const port_and_flag command = read_port_and_flag(value, "Clear RTP destination");
    call_port* port = port_at(lookup_index(command.port));
    if (!port)
        return;
    // A copy: each removal changes the set being walked.
    const std::set<int32_t> destinations = port->rtp_dest;
    for (int32_t index : destinations)
        remove_rtp_dest(*port, index);
}

void soap_connect_calls(const str& value)
{
    srv_run_mutex.must_own("soap_connect_calls", 0);
    std::set<int32_t> joined;
    tlv_view_reader reader(value);
    str element;
    int tag = 0, at = 0, length = 0;
    while (reader.next_span(tag, at, length)) {
        switch (tag) {
        case tlv_port_number:
        case tlv_port_call_id: {
            reader.slice(element, at, length);
            const int index = lookup_index(port_reference_of(tag, element));
            if (index >= 0)
                joined.insert(index);
            break;
        }
        default: PBX_LOG(fac_soap, 9, "Connect calls: element %d ignored", format_arg_int(tag)); break;
        }
    }
    for (int32_t a : joined) {
        std::set<int32_t> others = joined;
        others.erase(a);
        call_port* port = port_at(lookup_index(str(int(a), 0), str()));
        if (!port)
            continue;
        set_rtp_dest(*port, others);
        start_sending(*port);
    }
    for (int32_t index : joined) {
        if (call_port* port = get_call_port(index))
            determine_pt_mode(*port);
    }
    // Joined legs that are forwarded outside the clock leave it nothing to
    // do: a call connected at once is not woken for in 10 ms.
    stop_idle_media_clock();
}

void soap_call_mute(const str& value)
{
    srv_run_mutex.must_own("soap_call_mute", 0);
    const port_and_flag command = read_port_and_flag(value, "Call mute");
    if (call_port* port = port_at(lookup_index(command.port)))
        port->muted = command.flag;
}

void soap_conf_mute(const str& value)
{
    srv_run_mutex.must_own("soap_conf_mute", 0);
    const port_and_flag command = read_port_and_flag(value, "Conference mute");
    int room = 0;
    // Signed, as the mix itself is found: a room "-21" is its own mix.
    if (!parse_command_int(command.room, room) || room == 0)
        return;
    if (conference_mixer* mixer = find_conference(uint32_t(room)))
        mixer->muted = command.flag;
}
