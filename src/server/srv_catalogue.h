#pragma once
// The catalogue of the messages between the halves: every command (control
// half to server half) and every event (server half to control half), with
// its outer tag, the function that builds it, the function that handles it
// and its inner elements.
//
// The tag numbers are the wire format between the halves and never change.
// A command is one tlv_message element under its tag whose value holds the
// inner elements; an event is formed the same way. Inner tags are numbered
// per message; the shared ones are listed at the end. An "elements" text of
// "" means the message's elements are written down where its builder and
// handler are built.
//
// Dispatch goes through the tables of srv_dispatch.h, which are filled from
// the handlers that exist; a tag of this catalogue without a handler yet is
// treated as an unknown tag (logged once, dropped).
#include <cstdint>

enum srv_command_tag : uint8_t {
    cmd_add_pcap_sip = 0,
    cmd_audio_flush = 2,
    cmd_call_mute = 4,
    cmd_change_record_filename = 5,
    cmd_change_rtp_dest = 6,
    cmd_clear_rtp_dest = 7,
    cmd_play_conference_annoucement = 8,
    cmd_conf_mute = 9,
    cmd_connect_calls = 10,
    cmd_delete_callport = 11,
    cmd_delete_file = 12,
    cmd_delete_trunk = 13,
    cmd_dns_lookup = 23,
    cmd_wrtc_dtls_output = 26,
    cmd_move_ivr = 36,
    cmd_set_dialog_credentials = 37,
    cmd_receive_packet = 38,
    cmd_refer_response = 39,
    cmd_refer_notify = 40,
    cmd_refresh_trunk_registration = 41,
    cmd_register_response = 45,
    cmd_replicate_domains = 46,
    cmd_reregister_trunk = 48,
    cmd_reset = 49,
    cmd_send_aoc = 51,
    cmd_send_message = 52,
    cmd_send_notify = 53,
    cmd_send_notify_talk = 54,
    cmd_send_refer = 56,
    cmd_send_reinvite = 57,
    cmd_send_info = 59,
    cmd_setting = 60,
    cmd_setup_trunk = 61,
    cmd_dialog_cid_set = 62,
    cmd_set_codecs = 63,
    cmd_pass_requests = 64,
    cmd_dialog_state_set = 65,
    cmd_fax_detection = 66,
    cmd_set_listener = 68,
    cmd_set_mohfile = 69,
    cmd_set_mute_recording = 70,
    cmd_set_password = 71,
    cmd_set_pcap = 72,
    cmd_set_playback_speed = 73,
    cmd_set_playfile = 74,
    cmd_set_recording = 75,
    cmd_register_policy_set = 76,
    cmd_sip_filter = 77,
    cmd_start_dialog_set = 78,
    cmd_start_t38 = 79,
    cmd_end_subscription = 81,
    cmd_update_socket = 84,
    cmd_add_fax_page = 85,
    cmd_set_conf_recording = 86,
    cmd_end_conf_recording = 87,
    cmd_set_ringtones = 88,
    cmd_restore_registration = 89,
};

enum srv_event_tag : uint8_t {
    evt_admin_email = 1,
    evt_trusted_address = 3,
    evt_cmc = 14,
    evt_dtmf = 15,
    evt_port_erased = 16,
    evt_playback_end = 17,
    evt_hangup = 18,
    evt_hold = 19,
    evt_record_request = 20,
    evt_refer = 21,
    evt_leg_response = 22,
    evt_dns_answer = 24,
    evt_webrtc_dtls = 25,
    evt_file_written = 30,
    evt_authenticate_call = 31,
    evt_incoming_call = 32,
    evt_register_unauthenticated = 33,
    evt_instant_message = 34,
    evt_message_response = 35,
    evt_registration_removed = 42,
    evt_register_request = 43,
    evt_registration_update = 44,
    evt_codec = 50,
    evt_send_sip_packet = 58,
    evt_keep_connection = 67,
    evt_trunk_status = 80,
    evt_ua_profile = 82,
    evt_port_assigned = 83,
    evt_fax_progress = 85,
};

// Inner tags that keep one meaning in every message that carries them.
enum srv_shared_tag : uint8_t {
    tlv_ip_address = 4,     // raw 4 or 16 address bytes (a text in event 80)
    tlv_port_number = 19,   // commands: a call port's index as decimal text;
                            // events: the index, or a Call-ID in the
                            // registration, subscription and message events
    tlv_domain = 43,        // a row number of "domains" as decimal text
    tlv_connection = 66,    // the connection text ("udp:%d", ...)
    tlv_packet = 73,        // a packet or binary data, raw
    tlv_name = 85,          // a setting name, trunk key, file name, prompt list
    tlv_password = 95,      // with 153: one credentials entry
    tlv_call_object = 96,   // row number of the call's "cobjs" row
    tlv_port = 101,         // the port number belonging to tlv_ip_address
    tlv_pcap_file = 111,    // packet capture file name
    tlv_transport = 145,    // transport of a SIP message
    tlv_user = 153,         // with 95: one credentials entry
    tlv_value = 159,        // the value belonging to tlv_name
    // A command names its call port either by number (19) or by SIP Call-ID
    // (this tag), never both in one element: a Call-ID that happens to read
    // as a number must not select the port of that number.
    tlv_port_call_id = 240,
};

struct srv_catalogue_entry {
    uint8_t tag;
    const char* builder;    // the function that posts it
    const char* handler;    // the function that takes it
    const char* operation;
    const char* elements;   // inner elements in the builder's order
};

// Commands: built in the control half (main thread or job thread, under
// ctrl_run_mutex), handled in the SIP timer thread under srv_run_mutex.
inline constexpr srv_catalogue_entry srv_command_catalogue[] = {
    {0, "add_pcap_sip", "soap_add_pcap_sip", "add a SIP packet to a call's packet capture",
     "64 port index, 73 packet, 134 local group (4, 101), 45 remote group (4, 101)"},
    {2, "flush_audio_file", "soap_audio_flush", "drop a file from the audio cache", "53 file name"},
    {4, "mute_call", "soap_call_mute", "mute or unmute a call port", "19/240 port, 84 \"true\" mutes"},
    {5, "", "soap_change_record_filename", "change the file of a running recording", "19 port, 64 key, 109 name"},
    {6, "change_rtp_dest", "soap_change_rtp_dest", "add or remove audio destinations of a port",
     "19/240 port, 2 destination to add (any number), 139 destination to remove (any number)"},
    {7, "clear_rtp_dest", "soap_clear_rtp_dest", "remove every audio destination of a port", "19/240 port"},
    {8, "play_conference_announcement", "soap_play_conference_annoucement", "play an announcement into a conference",
     "30 room number, 85 prompt list"},
    {9, "conference_mute", "soap_conf_mute", "mute or unmute a conference room", "30 room number, 84 \"true\" mutes"},
    {10, "connect_calls", "soap_connect_calls", "join the media of two ports", "19/240 port, once per port"},
    {11, "", "soap_delete_callport", "release a call port", ""},
    {12, "delete_media_file", "soap_delete_file", "delete a media file", "85 file name, 16 \"true\": only the cached copy"},
    {13, "", "soap_delete_trunk", "remove a trunk from the server half", ""},
    {23, "post_dns_lookup", "soap_dns_lookup", "name lookup for a control-side client", ""},
    {26, "", "soap_wrtc_dtls_output", "DTLS data and keys of a browser call", ""},
    {36, "", "soap_move_ivr", "move a leg between IVR ports", ""},
    {37, "", "soap_set_dialog_credentials", "credentials of a dialog", ""},
    {38, "post_received_sip", "soap_receive_packet", "a SIP packet received by the control half",
     "66 connection, 73 packet, 134 source group (4 address, 101 port), 45 local group (4, 101), 145 transport"},
    {39, "", "soap_refer_response", "answer to a REFER", ""},
    {40, "", "soap_refer_notify", "NOTIFY about a transfer", ""},
    {41, "refresh_trunk_registrations", "refresh_trunk_registration", "refresh the trunk registrations", ""},
    {45, "send_register_response", "soap_register_response", "answer to a REGISTER",
     "19 Call-ID, 36 CSeq number, 26 status code, 51 reason, 50 granted expiry"},
    {46, "replicate_domains", "soap_replicate_domains", "domains and their aliases",
     "43 one group per domain row (64 domain number, then 6 per alias name)"},
    {48, "", "soap_reregister_trunk", "register a trunk again", ""},
    {49, "reset_srv", "soap_reset", "empty the server half", "none (empty value)"},
    {51, "", "soap_send_aoc", "advice of charge", ""},
    {52, "", "soap_send_message", "send a SIP MESSAGE", ""},
    {53, "", "soap_send_notify", "send a NOTIFY", ""},
    {54, "", "soap_send_notify_talk", "send a NOTIFY of the talk event", ""},
    {56, "", "soap_send_refer", "send a REFER", ""},
    {57, "", "soap_send_reinvite", "send a re-INVITE", ""},
    {59, "", "soap_send_info", "send an INFO", ""},
    {60, "post_setting", "soap_setting", "one system setting, or the end of the start-up settings",
     "85 setting name (or \"finished\"), 159 value"},
    {61, "", "soap_setup_trunk", "set up a trunk", ""},
    {62, "", "soap_dialog_cid_set", "caller ID of a dialog", ""},
    {63, "", "soap_set_codecs", "codecs of a port", ""},
    {64, "", "soap_pass_requests", "pass requests to a port", ""},
    {65, "set_leg_dialog_state", "soap_dialog_state_set", "dialog state of a leg",
     "19 port (240 Call-ID), 48, 99, 100, 98, 31, 16, 136, 121, 137, 96, 111, 32, 90"},
    {66, "", "soap_fax_detection", "fax detection on or off", ""},
    {68, "", "soap_set_listener", "listener mode of a port", ""},
    {69, "set_call_moh_file", "soap_set_mohfile", "music-on-hold file",
     "19/240 port, 82 source, 81 target gain, 80 gain step, 165 seek mode, 83 starting gain"},
    {70, "", "soap_set_mute_recording", "mute a recording", "19 port, 84 muted flag"},
    {71, "set_srv_password", "soap_set_password", "new credentials of a live registration",
     "64 Call-ID, then 153 user and 95 password per credential"},
    {72, "set_call_pcap", "soap_set_pcap", "packet capture of a call", "19/240 port, 96 call number, 111 file name stem"},
    {73, "set_playback_speed", "soap_set_playback_speed", "playback speed", "19/240 port, 133 speed"},
    {74, "play_prompts", "soap_set_playfile", "play prompts",
     "19/240 port (once per port), 100 loop, 16 cache, 99 list, 133 speed, 98 report end"},
    {75, "", "soap_set_recording", "start or stop a recording", ""},
    {76, "set_register_policy", "soap_register_policy_set", "registration policy",
     "19 Call-ID, 55 allowed; when allowed 148 networks, 106 realm, 153/95 pairs, 43 domain, 13 \"true\" for no "
     "further authentication"},
    {77, "set_sip_filter", "soap_sip_filter", "SIP packet log filter of a domain", ""},
    {78, "start_dialog, start_paging_dialog", "soap_start_dialog_set", "start an outgoing leg",
     "19 Call-ID, then as server/leg_start.cpp writes them"},
    {79, "", "ssoap_start_t38", "start a fax over T.38 or over audio", ""},
    {81, "end_subscription", "soap_end_subscription", "end a subscription", ""},
    {84, "", "soap_update_socket", "socket of a port", ""},
    {85, "", "soap_add_fax_page", "add a page to a fax", ""},
    {86, "", "soap_set_conf_recording", "conference recording", ""},
    {87, "", "soap_end_conf_recording", "end a conference recording", ""},
    {88, "post_ringtones", "soap_set_ringtones", "the whole ring-tone table, replacing the old one",
     "1 tone (2 name, then 3 user-agent pattern, 4 kind, 5 value per entry)"},
    {89, "post_saved_registration", "soap_restore_registration",
     "a registration or subscription kept across a restart: its record is made again",
     "19 Call-ID, 49 event, 57 From, 144 To, 34 contacts, 67 instance (when not empty), 4 address, 101 port, "
     "145 transport, 132 connection, 154 User-Agent, 153 user, 43 domain, 50 seconds left"},
};

// Events: built in the server half (SIP timer, SIP client and RTP threads,
// under srv_run_mutex), handled in the job thread under ctrl_run_mutex.
inline constexpr srv_catalogue_entry srv_event_catalogue[] = {
    {1, "out_admin_email", "soap_admin_email", "administrator notification e-mail",
     "149 type (the enabling setting's name), 43 domain, 140 subject, 15 body (when not empty), "
     "12 attachment (when not empty)"},
    {3, "out_trusted_address", "handle_trusted_address", "trusted address learned",
     "4 raw address, 101 port (when above 0), 107 access list (1 UDP, 2 TCP), 48 seconds (when above 0), "
     "117 comment (when not empty)"},
    {14, "out_cmc", "handle_cmc_event", "client matter code entered", ""},
    {15, "out_dtmf", "handle_dtmf_event", "DTMF received", ""},
    {16, "out_port_erased", "on_port_erased", "call port released", "19 port"},
    {17, "out_playback_end", "handle_playback_end_event", "end of playback", ""},
    {18, "out_hangup", "on_hangup_event", "leg ended", "19 port, 107 end reason, 117 quality report"},
    {19, "out_hold", "handle_hold_event", "hold or resume", ""},
    {20, "out_record_request", "handle_record_event", "recording request", ""},
    {21, "out_refer", "handle_refer_event", "REFER received", ""},
    {22, "out_leg_response", "on_leg_response", "response on a leg", ""},
    {24, "out_dns_answer", "forward_dns_answer", "answer to a name lookup", ""},
    {25, "out_webrtc_dtls", "handle_webrtc_dtls", "DTLS start or data of a browser call", ""},
    {30, "out_file_written", "handle_file_written", "media file written",
     "43 port, 73 text, 53 name, 16 \"true\" when the file could not be written whole"},
    {31, "out_authenticate_call", "on_authenticate_call", "incoming call to authenticate", ""},
    {32, "out_incoming_call", "on_incoming_call", "incoming call", ""},
    {33, "out_register_unauthenticated", "handle_register_unauthenticated",
     "registration without further authentication",
     "19 Call-ID, 57 From, 144 To, 145 source (transport:address:port), 132 connection"},
    {34, "out_instant_message", "handle_instant_message", "SIP MESSAGE received", ""},
    {35, "out_message_response", "handle_message_response", "answer to a sent MESSAGE", ""},
    {42, "out_registration_removed", "handle_registration_removed", "registration removed", "19 Call-ID"},
    {43, "out_register_request", "handle_register_event", "REGISTER received",
     "132 connection, 49 event, 57 From, 144 To, 19 Call-ID, 94 event parameters (when not empty), 36 CSeq, "
     "50 expires, 34 contacts, 4 address, 101 port, 145 transport, then when not empty 67 instance, "
     "162 web contact, 154 User-Agent, 142 Supported, 105 Proxy-Require, 15 body; last 153 user"},
    {44, "out_registration_update", "handle_registration_update", "registration or subscription refreshed",
     "19 Call-ID, 36 CSeq, 50 granted expiry, 15 body, 4 address, 101 port, 145 transport"},
    {50, "out_codec", "handle_codec_event", "codec chosen on a leg", ""},
    {58, "out_send_sip_packet", "handle_send_sip_packet", "SIP packet to send", ""},
    {67, "out_keep_connection", "on_keep_connection", "keep the connection of an answered call open", ""},
    {80, "out_trunk_status", "handle_trunk_status", "trunk registration status",
     "146 trunk key, 73 status, 77 minor text, 117 metrics (each when not empty), "
     "4 one per address text in sorted order"},
    {82, "out_ua_profile", "on_ua_profile", "a phone announced its profile", ""},
    {83, "out_port_assigned", "on_port_assigned", "port taken by an outgoing leg", "87 Call-ID, 86 port"},
    {85, "out_fax_progress", "handle_fax_progress", "fax progress", ""},
};

inline constexpr int srv_command_catalogue_size = sizeof(srv_command_catalogue) / sizeof(srv_command_catalogue[0]);
inline constexpr int srv_event_catalogue_size = sizeof(srv_event_catalogue) / sizeof(srv_event_catalogue[0]);

// The catalogue row of a tag; nullptr when the tag is not in it.
constexpr const srv_catalogue_entry* srv_find_command(int tag)
{
    for (const srv_catalogue_entry& e : srv_command_catalogue)
        if (e.tag == tag)
            return &e;
    return nullptr;
}
constexpr const srv_catalogue_entry* srv_find_event(int tag)
{
    for (const srv_catalogue_entry& e : srv_event_catalogue)
        if (e.tag == tag)
            return &e;
    return nullptr;
}

static_assert(srv_command_catalogue_size == 57, "57 commands cross to the server half");
static_assert(srv_event_catalogue_size == 29, "29 events cross to the control half");
