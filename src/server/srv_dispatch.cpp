#include "server/srv_dispatch.h"

#include <atomic>
#include <cstdio>

#include "core/hooks.h"
#include "core/log.h"
#include "core/str_slice.h"
#include "core/tlv_message.h"
#include "media/media_file.h"
#include "media/packet_capture.h"
#include "media/port_reinvite.h"
#include "server/dialog_requests.h"
#include "server/dns_lookup.h"
#include "server/domain_replication.h"
#include "server/fax_commands.h"
#include "server/in_dialog_events.h"
#include "server/leg_incoming.h"
#include "server/leg_start.h"
#include "server/leg_state.h"
#include "server/media_file_commands.h"
#include "server/media_paths.h"
#include "server/message_commands.h"
#include "server/pcap_sip.h"
#include "server/port_commands.h"
#include "server/prompt_commands.h"
#include "server/receive_packet.h"
#include "server/recording_commands.h"
#include "server/refer_commands.h"
#include "server/registration_events.h"
#include "server/ringtone_commands.h"
#include "server/settings.h"
#include "server/sip_packet_events.h"
#include "system/bridge/srv_catalogue.h"
#include "server/srv_requests.h"
#include "server/system_notices.h"
#include "server/trusted_commands.h"
#include "sip/port_received.h"
#include "system/resource_usage.h"

namespace {

struct handler_row {
    uint8_t tag;
    srv_handler handler;
};

// The built handlers. A later handler is added here, under its tag.
constexpr handler_row command_rows[] = {
    {cmd_add_pcap_sip, soap_add_pcap_sip},
    {cmd_audio_flush, soap_audio_flush},
    {cmd_delete_file, soap_delete_file},
    {cmd_delete_trunk, soap_delete_trunk},
    {cmd_dns_lookup, soap_dns_lookup},
    {cmd_receive_packet, soap_receive_packet},
    {cmd_refresh_trunk_registration, soap_refresh_trunk_registration},
    {cmd_replicate_domains, soap_replicate_domains},
    {cmd_reregister_trunk, soap_reregister_trunk},
    {cmd_reset, soap_reset},
    {cmd_setting, soap_setting},
    {cmd_setup_trunk, soap_setup_trunk},
    {cmd_end_subscription, soap_end_subscription},
    {cmd_send_reinvite, soap_send_reinvite},
    {cmd_set_codecs, soap_set_codecs},
    {cmd_set_pcap, soap_set_pcap},
    {cmd_refer_response, soap_refer_response},
    {cmd_refer_notify, soap_refer_notify},
    {cmd_send_refer, soap_send_refer},
    // Registrations and subscriptions.
    {cmd_register_response, soap_register_response},
    {cmd_set_password, soap_set_password},
    {cmd_register_policy_set, soap_register_policy_set},
    {cmd_restore_registration, soap_restore_registration},
    // Outgoing leg start and leg dialog state.
    {cmd_start_dialog_set, soap_start_dialog_set},
    {cmd_dialog_state_set, soap_dialog_state_set},
    // Prompts, music on hold and media paths
    {cmd_set_playfile, soap_set_playfile},
    {cmd_set_playback_speed, soap_set_playback_speed},
    {cmd_set_mohfile, soap_set_mohfile},
    {cmd_play_conference_annoucement, soap_play_conference_annoucement},
    {cmd_change_rtp_dest, soap_change_rtp_dest},
    {cmd_clear_rtp_dest, soap_clear_rtp_dest},
    {cmd_connect_calls, soap_connect_calls},
    {cmd_call_mute, soap_call_mute},
    {cmd_conf_mute, soap_conf_mute},
    // In-dialog requests and instant messages.
    {cmd_set_dialog_credentials, soap_set_dialog_credentials},
    {cmd_dialog_cid_set, soap_dialog_cid_set},
    {cmd_send_notify, soap_send_notify},
    {cmd_send_notify_talk, soap_send_notify_talk},
    {cmd_send_info, soap_send_info},
    {cmd_send_aoc, soap_send_aoc},
    {cmd_set_listener, soap_set_listener},
    {cmd_send_message, soap_send_message},
    // Trusted addresses, log filters and browser-call keys.
    {cmd_sip_filter, soap_sip_filter},
    {cmd_wrtc_dtls_output, soap_wrtc_dtls_output},
    // Recordings.
    {cmd_set_recording, soap_set_recording},
    {cmd_set_conf_recording, soap_set_conf_recording},
    {cmd_end_conf_recording, soap_end_conf_recording},
    {cmd_set_ringtones, soap_set_ringtones},
    {cmd_set_mute_recording, soap_set_mute_recording},
    {cmd_change_record_filename, soap_change_record_filename},
    // Fax.
    {cmd_fax_detection, soap_fax_detection},
    {cmd_start_t38, ssoap_start_t38},
    {cmd_add_fax_page, soap_add_fax_page},
    // Incoming calls and port commands.
    {cmd_pass_requests, soap_pass_requests},
    {cmd_delete_callport, soap_delete_callport},
    {cmd_update_socket, soap_update_socket},
    {cmd_move_ivr, soap_move_ivr},
};

constexpr handler_row event_rows[] = {
    {evt_admin_email, soap_admin_email},
    {evt_dns_answer, forward_dns_answer},
    {evt_send_sip_packet, handle_send_sip_packet},
    {evt_keep_connection, on_keep_connection},
    {evt_trunk_status, handle_trunk_status},
    {evt_trusted_address, handle_trusted_address},
    {evt_webrtc_dtls, forward_webrtc_dtls},
    // Registrations and subscriptions.
    {evt_register_unauthenticated, handle_register_unauthenticated},
    {evt_registration_removed, handle_registration_removed},
    {evt_register_request, handle_register_event},
    {evt_registration_update, handle_registration_update},
    // Outgoing leg start and leg dialog state.
    {evt_port_assigned, on_port_assigned},
    {evt_hangup, on_hangup_event},
    {evt_port_erased, on_port_erased},
    // Media files
    {evt_file_written, handle_file_written},
    // Instant messages.
    {evt_instant_message, handle_instant_message},
    {evt_message_response, handle_message_response},
    // Fax progress.
    {evt_fax_progress, handle_fax_progress},
    // Incoming calls, leg responses and in-dialog events.
    {evt_authenticate_call, on_authenticate_call},
    {evt_incoming_call, on_incoming_call},
    {evt_leg_response, on_leg_response},
    {evt_ua_profile, on_ua_profile},
    {evt_refer, handle_refer_event},
    {evt_dtmf, handle_dtmf_event},
    {evt_hold, handle_hold_event},
    {evt_record_request, handle_record_event},
    {evt_cmc, handle_cmc_event},
    {evt_playback_end, handle_playback_end_event},
    {evt_codec, handle_codec_event},
};

// A handler row for a tag outside the catalogue is a slip of the one who
// added it: caught here, at compile time.
// Tags are compared directly: an address comparison with null is not a
// constant expression under AddressSanitizer.
template <size_t n, size_t m>
constexpr bool tags_catalogued(const handler_row (&rows)[n], const srv_catalogue_entry (&catalogue)[m])
{
    for (const handler_row& r : rows) {
        bool found = false;
        for (const srv_catalogue_entry& e : catalogue)
            found |= e.tag == r.tag;
        if (!found)
            return false;
    }
    return true;
}
constexpr bool rows_in_catalogue()
{
    return tags_catalogued(command_rows, srv_command_catalogue) && tags_catalogued(event_rows, srv_event_catalogue);
}
static_assert(rows_in_catalogue(), "every handler row names a catalogue tag");

struct handler_table {
    std::atomic<srv_handler> handlers[256];
    // One log line per tag without a handler, however often it comes.
    std::atomic<bool> reported[256];

    template <size_t n>
    explicit handler_table(const handler_row (&rows)[n])
    {
        for (int i = 0; i < 256; i++) {
            handlers[i].store(nullptr, std::memory_order_relaxed);
            reported[i].store(false, std::memory_order_relaxed);
        }
        for (const handler_row& r : rows)
            handlers[r.tag].store(r.handler, std::memory_order_relaxed);
    }
};

handler_table& commands()
{
    static handler_table table(command_rows);
    return table;
}

handler_table& events()
{
    static handler_table table(event_rows);
    return table;
}

void report_unhandled(handler_table& table, const char* what, int tag)
{
    if (table.reported[tag].exchange(true, std::memory_order_relaxed))
        return;
    PBX_LOG(fac_soap, 2, "%s %d has no handler, dropped", format_arg_cstr(what), format_arg_int(tag));
}

// "Process SOAP %d" for every tag, made once: a resource scope keeps the
// location pointer, so the texts must outlive every scope.
const char* process_soap_location(int tag)
{
    struct texts {
        char text[256][20];
        texts()
        {
            for (int i = 0; i < 256; i++)
                snprintf(text[i], sizeof text[i], "Process SOAP %d", i);
        }
    };
    static const texts all;
    return all.text[tag & 0xFF];
}

srv_handler swap_handler(handler_table& table, int tag, srv_handler handler)
{
    if (tag < 0 || tag > 255)
        return nullptr;
    return table.handlers[tag].exchange(handler, std::memory_order_acq_rel);
}

}  // namespace

namespace {

// The tag of a message that is exactly one whole element (the usual
// command or event), else -1.
int single_element_tag(const str& message)
{
    const int n = message.length();
    if (n < 4)
        return -1;
    const unsigned char* p = str_key(message).bytes();
    const int declared = (p[1] << 16) | (p[2] << 8) | p[3];
    return declared == n - 4 ? p[0] : -1;
}

// The handler of a message that is one whole element, with the message
// narrowed to its value (nullptr, reported, for an unhandled tag); tag is
// -1 for a message of any other shape, which the caller walks.
srv_handler take_single_element(handler_table& table, const char* what, str& message, int& tag)
{
    tag = single_element_tag(message);
    if (tag < 0)
        return nullptr;
    srv_handler handler = table.handlers[tag].load(std::memory_order_acquire);
    if (!handler) {
        report_unhandled(table, what, tag);
        return nullptr;
    }
    assign_substr(message, message, 4, message.length() - 4);
    return handler;
}

}  // namespace

void dispatch_srv_commands(const str& message)
{
    tlv_view_reader rest(message);
    int tag = 0;
    str value;
    while (rest.next(tag, value)) {
        srv_handler handler = commands().handlers[tag].load(std::memory_order_acquire);
        if (!handler) {
            report_unhandled(commands(), "Command", tag);
            continue;
        }
        handler(value);
    }
}

void dispatch_srv_events(const str& message)
{
    tlv_view_reader rest(message);
    int tag = 0;
    str value;
    while (rest.next(tag, value)) {
        srv_handler handler = events().handlers[tag].load(std::memory_order_acquire);
        if (!handler) {
            report_unhandled(events(), "Event", tag);
            continue;
        }
        resource_usage_scope scope(process_soap_location(tag));
        // The accounts whose calls the event changed get their dialog
        // state once, as the event leaves it.
        hooks::event_handling_started();
        handler(value);
        hooks::event_handling_ended();
    }
}

void dispatch_taken_srv_command(str& message)
{
    // One element, the usual command: the message itself is narrowed to
    // its value for the handler, which reads it exactly as the slice of
    // dispatch_srv_commands, without a second view made and given back.
    int tag = 0;
    const srv_handler handler = take_single_element(commands(), "Command", message, tag);
    if (tag < 0)
        dispatch_srv_commands(message);
    else if (handler)
        handler(message);
}

void dispatch_taken_srv_event(str& message)
{
    int tag = 0;
    const srv_handler handler = take_single_element(events(), "Event", message, tag);
    if (tag < 0) {
        dispatch_srv_events(message);
        return;
    }
    if (!handler)
        return;
    resource_usage_scope scope(process_soap_location(tag));
    hooks::event_handling_started();
    handler(message);
    hooks::event_handling_ended();
}

srv_handler command_handler(int tag)
{
    return tag < 0 || tag > 255 ? nullptr : commands().handlers[tag].load(std::memory_order_acquire);
}

srv_handler event_handler(int tag)
{
    return tag < 0 || tag > 255 ? nullptr : events().handlers[tag].load(std::memory_order_acquire);
}

srv_handler set_command_handler(int tag, srv_handler handler)
{
    return swap_handler(commands(), tag, handler);
}

srv_handler set_event_handler(int tag, srv_handler handler)
{
    return swap_handler(events(), tag, handler);
}
