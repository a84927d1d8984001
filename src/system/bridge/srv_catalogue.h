#pragma once
// The catalogue of the messages between the halves: every command (control
// half to server half) and every event (server half to control half), with
// its outer tag, the function that builds it, the function that handles it
// and its inner elements, declared here once as fields (tag, name, kind)
// that the builder writes and the handler reads.
//
// The tag numbers are the wire format between the halves and never change.
// A command is one tlv_message element under its tag whose value holds the
// inner elements; an event is formed the same way. Inner tags are numbered
// per message; the shared ones are listed first, then the fields of each
// family of messages. A builder writes its fields in the order its list
// gives, with the encoder of bridge_field.h; a handler takes them in any
// order and skips a tag it does not know. A message whose field list is
// empty still has its elements written down only in the "elements" text
// and where its builder and handler are built.
//
// Dispatch goes through the tables of srv_dispatch.h, which are filled from
// the handlers that exist; a tag of this catalogue without a handler yet is
// treated as an unknown tag (logged once, dropped).
//
// This sits in system, below media, sip and server, which all build or
// read these messages.
#include <cstdint>
#include <span>

#include "system/bridge/bridge_field.h"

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

// The shared inner tags as fields, for the messages' field lists below.
namespace shared_fields {
inline constexpr bridge_field call_port{tlv_port_number, "port", bridge_kind::text};
inline constexpr bridge_field call_port_call_id{tlv_port_call_id, "port Call-ID", bridge_kind::text};
inline constexpr bridge_field address{tlv_ip_address, "address", bridge_kind::raw};
inline constexpr bridge_field address_port{tlv_port, "address port", bridge_kind::integer};
inline constexpr bridge_field domain{tlv_domain, "domain", bridge_kind::integer};
inline constexpr bridge_field connection{tlv_connection, "connection", bridge_kind::text};
inline constexpr bridge_field packet{tlv_packet, "packet", bridge_kind::raw};
inline constexpr bridge_field name{tlv_name, "name", bridge_kind::text};
inline constexpr bridge_field user{tlv_user, "user", bridge_kind::text, true};
inline constexpr bridge_field password{tlv_password, "password", bridge_kind::text, true};
inline constexpr bridge_field call_object{tlv_call_object, "call object", bridge_kind::integer};
inline constexpr bridge_field pcap_file{tlv_pcap_file, "capture file", bridge_kind::text};
inline constexpr bridge_field value{tlv_value, "value", bridge_kind::text};
}  // namespace shared_fields

// Each namespace below holds the inner tags of one family of messages that
// number them alike, then each message's fields in the order its builder
// writes them. A message's handler reads its elements by these tags.

// Events 14, 15, 17, 18, 19, 20, 21, 22, 31, 32, 34 and 50: what happens on
// a call port's dialog.
namespace call_event_fields {
using shared_fields::call_port;
inline constexpr bridge_field address{4, "source address", bridge_kind::raw};
inline constexpr bridge_field auto_answer{5, "auto answer", bridge_kind::flag};
inline constexpr bridge_field raw{15, "raw message", bridge_kind::text};
inline constexpr bridge_field body{15, "body", bridge_kind::text};
inline constexpr bridge_field client_code{25, "client matter code", bridge_kind::text};
inline constexpr bridge_field status{26, "status code", bridge_kind::integer};
inline constexpr bridge_field codec{27, "codec", bridge_kind::text};
inline constexpr bridge_field contact{34, "contact", bridge_kind::text};
inline constexpr bridge_field cseq{36, "CSeq number", bridge_kind::integer};
inline constexpr bridge_field diversion{42, "Diversion", bridge_kind::text};
inline constexpr bridge_field key{46, "key", bridge_kind::text};
inline constexpr bridge_field reason{51, "reason", bridge_kind::text};
inline constexpr bridge_field play_list{53, "play list", bridge_kind::text};
inline constexpr bridge_field from{57, "From", bridge_kind::text};
inline constexpr bridge_field has_sdp{58, "has SDP", bridge_kind::flag};
inline constexpr bridge_field history_info{62, "History-Info", bridge_kind::text, true};
inline constexpr bridge_field registration{64, "registration Call-ID", bridge_kind::text};
inline constexpr bridge_field preferred{65, "P-Preferred-Identity", bridge_kind::text};
inline constexpr bridge_field cseq_method{75, "CSeq method", bridge_kind::text};
inline constexpr bridge_field asserted{93, "P-Asserted-Identity", bridge_kind::text};
inline constexpr bridge_field source_port{101, "source port", bridge_kind::integer};
inline constexpr bridge_field privacy{103, "privacy", bridge_kind::flag};
inline constexpr bridge_field end_reason{107, "end reason", bridge_kind::text};
inline constexpr bridge_field response_contact{110, "response contact", bridge_kind::text};
inline constexpr bridge_field referred_by{112, "Referred-By", bridge_kind::text};
inline constexpr bridge_field refer_to{113, "Refer-To", bridge_kind::text};
inline constexpr bridge_field replaces{116, "Replaces", bridge_kind::text};
inline constexpr bridge_field quality_report{117, "quality report", bridge_kind::text};
inline constexpr bridge_field remote_party_id{122, "Remote-Party-ID", bridge_kind::text};
inline constexpr bridge_field call_id{131, "Call-ID", bridge_kind::text};
inline constexpr bridge_field connection{132, "connection", bridge_kind::text};
inline constexpr bridge_field direction{135, "direction", bridge_kind::text};  // also the Record header of 20
inline constexpr bridge_field subject{140, "Subject", bridge_kind::text};
inline constexpr bridge_field to{144, "To", bridge_kind::text};
inline constexpr bridge_field source_text{145, "source", bridge_kind::text};
inline constexpr bridge_field trunk{146, "trunk", bridge_kind::text};
inline constexpr bridge_field content_type{149, "content type", bridge_kind::text};
inline constexpr bridge_field called_uri{150, "called URI", bridge_kind::text};
inline constexpr bridge_field user_agent{154, "User-Agent", bridge_kind::text};
inline constexpr bridge_field early_media{170, "early media", bridge_kind::text};

inline constexpr bridge_field cmc[] = {call_port, client_code};
inline constexpr bridge_field dtmf[] = {call_port, key};
inline constexpr bridge_field port_erased[] = {call_port};
inline constexpr bridge_field playback_end[] = {call_port, play_list};
inline constexpr bridge_field hangup[] = {call_port, end_reason, quality_report};
inline constexpr bridge_field hold[] = {call_port, direction};
inline constexpr bridge_field record_request[] = {call_port, direction};
inline constexpr bridge_field refer[] = {call_port, refer_to, referred_by, user_agent, cseq};
inline constexpr bridge_field leg_response[] = {call_port, cseq,    status, cseq_method, direction, response_contact,
                                                reason,    has_sdp, early_media, raw,   user_agent};
inline constexpr bridge_field authenticate_call[] = {call_port, from,     to,           called_uri,      source_text,
                                                     connection, trunk,   preferred,    registration,    asserted,
                                                     remote_party_id, raw, address,     source_port};
inline constexpr bridge_field incoming_call[] = {
    call_port, call_id,  from,     to,        contact,         called_uri, source_text, connection,
    codec,     trunk,    replaces, preferred, registration,    privacy,    auto_answer, asserted,
    remote_party_id, diversion, user_agent, history_info};
inline constexpr bridge_field instant_message[] = {from, to, content_type, body, subject, registration};
inline constexpr bridge_field message_response[] = {call_port};
inline constexpr bridge_field codec_chosen[] = {call_port, codec};
}  // namespace call_event_fields

// Event 82: a phone announced its profile.
namespace ua_profile_fields {
inline constexpr bridge_field mac{4, "MAC address", bridge_kind::text};
inline constexpr bridge_field source_ip{69, "source address", bridge_kind::text};
inline constexpr bridge_field model{79, "model", bridge_kind::text};
inline constexpr bridge_field vendor{160, "vendor", bridge_kind::text};
inline constexpr bridge_field version{161, "version", bridge_kind::text};
inline constexpr bridge_field ua_profile[] = {mac, source_ip, vendor, model, version};
}  // namespace ua_profile_fields

// Command 64: pass the queued requests to a port, or refuse them.
namespace pass_requests_fields {
using shared_fields::call_port;
using shared_fields::call_port_call_id;
using shared_fields::domain;
using shared_fields::password;
using shared_fields::user;
inline constexpr bridge_field max_duration{48, "longest call", bridge_kind::integer};
inline constexpr bridge_field accept{55, "accept", bridge_kind::flag};
inline constexpr bridge_field realm{106, "realm", bridge_kind::text};
inline constexpr bridge_field is_trunk{146, "from a trunk", bridge_kind::flag};
inline constexpr bridge_field addresses{148, "addresses", bridge_kind::text};
inline constexpr bridge_field pass_requests[] = {call_port, call_port_call_id, accept, addresses,    realm,
                                                 user,      password,          is_trunk, domain, max_duration};
}  // namespace pass_requests_fields

// Command 52: a SIP MESSAGE to send.
namespace send_message_fields {
using shared_fields::call_port;
inline constexpr bridge_field body{15, "body", bridge_kind::text};
inline constexpr bridge_field from{57, "From", bridge_kind::text};
inline constexpr bridge_field registration{64, "registration Call-ID", bridge_kind::text, true};
inline constexpr bridge_field method{75, "method", bridge_kind::text};
inline constexpr bridge_field header{89, "extra header (85 name, 159 value)", bridge_kind::group, true};
inline constexpr bridge_field subject{140, "Subject", bridge_kind::text};
inline constexpr bridge_field to{144, "To", bridge_kind::text};
inline constexpr bridge_field content_type{149, "content type", bridge_kind::text};
inline constexpr bridge_field send_message[] = {registration, call_port, from,  to,
                                                method,       content_type, body, header};
}  // namespace send_message_fields

// Commands 11, 36, 63 and 84: a call port's codecs, release, state and socket.
namespace port_command_fields {
using shared_fields::call_port;
using shared_fields::call_port_call_id;
inline constexpr bridge_field codecs{27, "codecs", bridge_kind::text};
inline constexpr bridge_field codec_lock{28, "codec lock", bridge_kind::flag};
inline constexpr bridge_field max_codecs{29, "most codecs", bridge_kind::integer};
inline constexpr bridge_field dtmf_mode{47, "DTMF mode", bridge_kind::text};
inline constexpr bridge_field source_port{57, "source port", bridge_kind::text};
inline constexpr bridge_field erased_port{66, "port", bridge_kind::integer};
inline constexpr bridge_field connection{132, "connection", bridge_kind::text};
inline constexpr bridge_field destination_port{144, "destination port", bridge_kind::text};
inline constexpr bridge_field set_codecs[] = {call_port, call_port_call_id, codecs, codec_lock, max_codecs, dtmf_mode};
inline constexpr bridge_field delete_callport[] = {erased_port};
inline constexpr bridge_field update_socket[] = {call_port, connection};
inline constexpr bridge_field move_ivr[] = {source_port, destination_port};
}  // namespace port_command_fields

// Commands 5, 70, 75, 86 and 87: recordings of a port or a conference room
// (19 is the room's number in 86 and 87).
namespace recording_fields {
using shared_fields::call_port;
using shared_fields::call_port_call_id;
inline constexpr bridge_field append{9, "append", bridge_kind::flag};
inline constexpr bridge_field max_seconds{48, "longest recording", bridge_kind::integer};
inline constexpr bridge_field key{64, "key", bridge_kind::text};
inline constexpr bridge_field muted{84, "muted", bridge_kind::flag};
inline constexpr bridge_field announcement{99, "announcement", bridge_kind::text};
inline constexpr bridge_field format{108, "format", bridge_kind::text};
inline constexpr bridge_field file{109, "file", bridge_kind::text};
inline constexpr bridge_field set_recording[] = {call_port, call_port_call_id, key,    format,
                                                 file,      max_seconds,       append, announcement};
inline constexpr bridge_field set_conf_recording[] = {call_port, key, format, file, max_seconds, append};
inline constexpr bridge_field end_conf_recording[] = {call_port};
inline constexpr bridge_field set_mute_recording[] = {call_port, call_port_call_id, muted};
inline constexpr bridge_field change_record_filename[] = {call_port, call_port_call_id, key, file};
}  // namespace recording_fields

// Commands 37, 39, 40, 51, 53, 54, 56, 57, 59, 62 and 68: requests a leg
// sends inside its dialog.
namespace dialog_request_fields {
using shared_fields::call_port;
using shared_fields::call_port_call_id;
using shared_fields::password;
using shared_fields::user;
inline constexpr bridge_field add{2, "listener to add", bridge_kind::text, true};
inline constexpr bridge_field aoc{8, "advice of charge", bridge_kind::text};
inline constexpr bridge_field text{15, "body", bridge_kind::text};
inline constexpr bridge_field caller_id{17, "caller ID", bridge_kind::text};
inline constexpr bridge_field status{26, "status code", bridge_kind::integer};
inline constexpr bridge_field cseq{36, "CSeq number", bridge_kind::integer};
inline constexpr bridge_field event{49, "event", bridge_kind::text};
inline constexpr bridge_field reason{51, "reason", bridge_kind::text};
inline constexpr bridge_field remove{139, "listener to remove", bridge_kind::text, true};
inline constexpr bridge_field refer_to{144, "Refer-To", bridge_kind::text};
inline constexpr bridge_field content_type{149, "content type", bridge_kind::text};
inline constexpr bridge_field send_reinvite[] = {call_port, call_port_call_id, caller_id};
inline constexpr bridge_field send_refer[] = {call_port, call_port_call_id, refer_to};
inline constexpr bridge_field refer_response[] = {call_port, call_port_call_id, cseq, status, reason};
inline constexpr bridge_field refer_notify[] = {call_port, call_port_call_id, text};
inline constexpr bridge_field set_dialog_credentials[] = {call_port, call_port_call_id, user, password};
inline constexpr bridge_field dialog_cid_set[] = {call_port, call_port_call_id, caller_id};
inline constexpr bridge_field send_notify[] = {call_port, event, content_type, text};
inline constexpr bridge_field send_notify_talk[] = {call_port, call_port_call_id, event};
inline constexpr bridge_field send_info[] = {call_port, call_port_call_id, content_type, text};
inline constexpr bridge_field send_aoc[] = {call_port, call_port_call_id, aoc};
inline constexpr bridge_field set_listener[] = {call_port, call_port_call_id, add, remove};
}  // namespace dialog_request_fields

// Commands 66, 79 and 85 and event 85: fax detection, transmission and
// progress.
namespace fax_fields {
using shared_fields::call_port;
using shared_fields::call_port_call_id;
inline constexpr bridge_field page{15, "page file", bridge_kind::text};
inline constexpr bridge_field report{15, "progress (JSON)", bridge_kind::text};
inline constexpr bridge_field flag{52, "on", bridge_kind::flag};
inline constexpr bridge_field file{109, "file", bridge_kind::text};
inline constexpr bridge_field page_count{117, "pages", bridge_kind::integer};
inline constexpr bridge_field answer_tone{135, "answer tone", bridge_kind::text};
inline constexpr bridge_field fax_detection[] = {call_port, call_port_call_id, flag};
inline constexpr bridge_field start_t38[] = {call_port, call_port_call_id, file, answer_tone, flag};
inline constexpr bridge_field add_fax_page[] = {call_port, call_port_call_id, page, page_count};
inline constexpr bridge_field fax_progress[] = {call_port, report};
}  // namespace fax_fields

// Command 46: the domains and their aliases.
namespace domain_fields {
inline constexpr bridge_field alias_name{6, "alias", bridge_kind::text, true};
inline constexpr bridge_field domain_group{43, "domain (64 number, 6 aliases)", bridge_kind::group, true};
inline constexpr bridge_field domain_number{64, "domain number", bridge_kind::integer};
inline constexpr bridge_field replicate_domains[] = {domain_group};
inline constexpr bridge_field domain_group_fields[] = {domain_number, alias_name};
}  // namespace domain_fields

// Command 88: the ring-tone table.
namespace ringtone_fields {
inline constexpr bridge_field tone{1, "tone (2 name, then 3, 4, 5 per entry)", bridge_kind::group, true};
inline constexpr bridge_field name{2, "name", bridge_kind::text};
inline constexpr bridge_field user_agent{3, "user-agent pattern", bridge_kind::text, true};
inline constexpr bridge_field kind{4, "kind", bridge_kind::text, true};
inline constexpr bridge_field value{5, "value", bridge_kind::text, true};
inline constexpr bridge_field set_ringtones[] = {tone};
inline constexpr bridge_field tone_fields[] = {name, user_agent, kind, value};
}  // namespace ringtone_fields

// Events 1 and 80: notices to the administrator and a trunk's status.
namespace notice_fields {
using shared_fields::domain;
inline constexpr bridge_field address{4, "address", bridge_kind::text, true};
inline constexpr bridge_field attachment{12, "attachment", bridge_kind::text};
inline constexpr bridge_field body{15, "body", bridge_kind::text};
inline constexpr bridge_field status{73, "status", bridge_kind::text};
inline constexpr bridge_field minor{77, "minor text", bridge_kind::text};
inline constexpr bridge_field metrics{117, "metrics", bridge_kind::text};
inline constexpr bridge_field subject{140, "subject", bridge_kind::text};
inline constexpr bridge_field trunk_key{146, "trunk key", bridge_kind::text};
inline constexpr bridge_field type{149, "type", bridge_kind::text};
inline constexpr bridge_field admin_email[] = {type, domain, subject, body, attachment};
inline constexpr bridge_field trunk_status[] = {trunk_key, status, minor, metrics, address};
}  // namespace notice_fields

// Command 26, event 3, event 25 and command 77: trusted addresses, the
// DTLS of browser calls and the SIP log filter.
namespace trusted_fields {
using shared_fields::address;
using shared_fields::address_port;
using shared_fields::call_port;
using shared_fields::call_port_call_id;
using shared_fields::domain;
using shared_fields::packet;
using shared_fields::value;
inline constexpr bridge_field role{33, "DTLS role", bridge_kind::text};
inline constexpr bridge_field seconds{48, "seconds", bridge_kind::integer};
inline constexpr bridge_field action{74, "action", bridge_kind::text};
inline constexpr bridge_field mki{78, "MKI", bridge_kind::text};
inline constexpr bridge_field profile{104, "profile", bridge_kind::raw};
inline constexpr bridge_field access_list{107, "access list", bridge_kind::integer};
inline constexpr bridge_field comment{117, "comment", bridge_kind::text};
inline constexpr bridge_field trusted_address[] = {address, address_port, access_list, seconds, comment};
inline constexpr bridge_field wrtc_dtls_output[] = {call_port_call_id, action, packet, profile, mki, role};
inline constexpr bridge_field webrtc_dtls[] = {call_port, action, packet};
inline constexpr bridge_field sip_filter[] = {domain, value};
}  // namespace trusted_fields

// Event 83: the port an outgoing leg took.
namespace port_assigned_fields {
inline constexpr bridge_field port{86, "port", bridge_kind::integer};
inline constexpr bridge_field call_id{87, "Call-ID", bridge_kind::text};
inline constexpr bridge_field port_assigned[] = {call_id, port};
}  // namespace port_assigned_fields

// Command 65: the dialog state of a leg (its port by number in 19, or by
// Call-ID in 240).
namespace dialog_state_fields {
using shared_fields::call_object;
using shared_fields::call_port;
using shared_fields::call_port_call_id;
using shared_fields::pcap_file;
inline constexpr bridge_field cache{16, "cache", bridge_kind::flag};
inline constexpr bridge_field conference{31, "conference room", bridge_kind::text};
inline constexpr bridge_field talk_when_muted{32, "talk when muted", bridge_kind::flag};
inline constexpr bridge_field max_duration{48, "longest call", bridge_kind::integer};
inline constexpr bridge_field partner_port{90, "partner port", bridge_kind::text};
inline constexpr bridge_field report_end{98, "report the end", bridge_kind::flag};
inline constexpr bridge_field play_list{99, "play list", bridge_kind::text};
inline constexpr bridge_field loop{100, "loop", bridge_kind::flag};
inline constexpr bridge_field plain_ringing{121, "plain ringing", bridge_kind::flag};
inline constexpr bridge_field code{136, "status code", bridge_kind::integer};
inline constexpr bridge_field reason{137, "reason", bridge_kind::text};
inline constexpr bridge_field dialog_state_set[] = {
    call_port, call_port_call_id, max_duration, play_list,       loop,        report_end, conference,  cache,
    code,      plain_ringing,     reason,       call_object,     pcap_file,   talk_when_muted, partner_port};
}  // namespace dialog_state_fields

// Command 78: an outgoing leg to start (a call, or a page to a multicast
// address), its Call-ID in 19.
namespace start_dialog_fields {
using shared_fields::domain;
using shared_fields::password;
using shared_fields::user;
inline constexpr bridge_field follow_redirects{0, "follow redirects", bridge_kind::flag};
inline constexpr bridge_field melody{5, "ring melody", bridge_kind::text};
inline constexpr bridge_field call_id{tlv_port_number, "Call-ID", bridge_kind::text};
inline constexpr bridge_field codecs{27, "codecs", bridge_kind::text};
inline constexpr bridge_field codec_lock{28, "codec lock", bridge_kind::flag};
inline constexpr bridge_field max_codecs{29, "most codecs", bridge_kind::integer};
inline constexpr bridge_field diversion{42, "Diversion", bridge_kind::text};
inline constexpr bridge_field dtmf_mode{47, "DTMF mode", bridge_kind::text};
inline constexpr bridge_field max_duration{48, "longest call", bridge_kind::integer};
inline constexpr bridge_field from{57, "From", bridge_kind::text};
inline constexpr bridge_field history_info{62, "History-Info", bridge_kind::text, true};
inline constexpr bridge_field web_addresses{63, "browser addresses", bridge_kind::text};
inline constexpr bridge_field multicast{72, "multicast target", bridge_kind::text};
inline constexpr bridge_field partner_port{90, "partner port", bridge_kind::text};
inline constexpr bridge_field outbound_proxy{92, "outbound proxy", bridge_kind::text};
inline constexpr bridge_field asserted_identity{93, "P-Asserted-Identity", bridge_kind::text};
inline constexpr bridge_field charging_vector{97, "P-Charging-Vector", bridge_kind::text};
inline constexpr bridge_field preferred_identity{102, "P-Preferred-Identity", bridge_kind::text};
inline constexpr bridge_field privacy{103, "Privacy", bridge_kind::text};
inline constexpr bridge_field referred_by{112, "Referred-By", bridge_kind::text};
inline constexpr bridge_field registration{115, "registration Call-ID", bridge_kind::text};
inline constexpr bridge_field remote_party_id{122, "Remote-Party-ID", bridge_kind::text};
inline constexpr bridge_field secure_media{127, "secure media", bridge_kind::flag};
inline constexpr bridge_field connection_id{132, "connection", bridge_kind::text};
inline constexpr bridge_field to{144, "To", bridge_kind::text};
inline constexpr bridge_field trunk{146, "trunk", bridge_kind::text};
inline constexpr bridge_field target{150, "target", bridge_kind::text};
inline constexpr bridge_field extra_headers{155, "extra headers", bridge_kind::text};
inline constexpr bridge_field geolocation{164, "Geolocation", bridge_kind::text};
inline constexpr bridge_field spam_score{169, "spam score", bridge_kind::text};
inline constexpr bridge_field start_dialog_set[] = {
    call_id,         domain,         trunk,         registration,    partner_port,      secure_media,
    user,            password,       target,        connection_id,   from,              to,
    outbound_proxy,  preferred_identity, asserted_identity, remote_party_id, privacy,  charging_vector,
    referred_by,     geolocation,    spam_score,    melody,          web_addresses,     diversion,
    history_info,    follow_redirects, codecs,      codec_lock,      max_codecs,        dtmf_mode,
    extra_headers,   multicast,      max_duration};
}  // namespace start_dialog_fields

// Commands 45, 71, 76 and 89 and events 33, 42, 43 and 44: registrations
// and subscriptions. The inner tags, then each message's fields in its
// builder's order.
enum registration_tag : int {
    reg_tag_address = 4,
    reg_tag_no_auth = 13,
    reg_tag_body = 15,
    reg_tag_call_id = 19,
    reg_tag_code = 26,
    reg_tag_contacts = 34,
    reg_tag_cseq = 36,
    reg_tag_domain = 43,
    reg_tag_event = 49,
    reg_tag_expires = 50,
    reg_tag_reason = 51,
    reg_tag_allowed = 55,
    reg_tag_from = 57,
    reg_tag_password_call_id = 64,
    reg_tag_instance = 67,
    reg_tag_event_params = 94,
    reg_tag_password = 95,
    reg_tag_port = 101,
    reg_tag_proxy_require = 105,
    reg_tag_realm = 106,
    reg_tag_connection = 132,
    reg_tag_supported = 142,
    reg_tag_to = 144,
    reg_tag_transport = 145,
    reg_tag_networks = 148,
    reg_tag_user = 153,
    reg_tag_user_agent = 154,
    reg_tag_web_contact = 162,
    // The stamp of a policy the server half may keep for the address of
    // record (command 76), and the stamp of the kept policy a request was
    // authenticated against (event 43).
    reg_tag_policy_stamp = 170,
};
namespace registration_fields {
inline constexpr bridge_field address{reg_tag_address, "source address", bridge_kind::raw};
inline constexpr bridge_field no_auth{reg_tag_no_auth, "no further authentication", bridge_kind::flag};
inline constexpr bridge_field body{reg_tag_body, "body", bridge_kind::text};
inline constexpr bridge_field call_id{reg_tag_call_id, "Call-ID", bridge_kind::text};
inline constexpr bridge_field code{reg_tag_code, "status code", bridge_kind::integer};
inline constexpr bridge_field contacts{reg_tag_contacts, "contacts", bridge_kind::text};
inline constexpr bridge_field cseq{reg_tag_cseq, "CSeq number", bridge_kind::integer};
inline constexpr bridge_field domain{reg_tag_domain, "domain", bridge_kind::integer};
inline constexpr bridge_field event{reg_tag_event, "event", bridge_kind::text};
inline constexpr bridge_field expires{reg_tag_expires, "expiry", bridge_kind::text};
inline constexpr bridge_field reason{reg_tag_reason, "reason", bridge_kind::text};
inline constexpr bridge_field allowed{reg_tag_allowed, "allowed", bridge_kind::flag};
inline constexpr bridge_field from{reg_tag_from, "From", bridge_kind::text};
inline constexpr bridge_field password_call_id{reg_tag_password_call_id, "Call-ID", bridge_kind::text};
inline constexpr bridge_field instance{reg_tag_instance, "instance", bridge_kind::text};
inline constexpr bridge_field event_params{reg_tag_event_params, "event parameters", bridge_kind::text};
inline constexpr bridge_field password{reg_tag_password, "password", bridge_kind::text, true};
inline constexpr bridge_field port{reg_tag_port, "source port", bridge_kind::integer};
inline constexpr bridge_field proxy_require{reg_tag_proxy_require, "Proxy-Require", bridge_kind::text};
inline constexpr bridge_field realm{reg_tag_realm, "realm", bridge_kind::text};
inline constexpr bridge_field connection{reg_tag_connection, "connection", bridge_kind::text};
inline constexpr bridge_field supported{reg_tag_supported, "Supported", bridge_kind::text};
inline constexpr bridge_field to{reg_tag_to, "To", bridge_kind::text};
inline constexpr bridge_field transport{reg_tag_transport, "transport", bridge_kind::text};
inline constexpr bridge_field networks{reg_tag_networks, "networks", bridge_kind::text};
inline constexpr bridge_field user{reg_tag_user, "user", bridge_kind::text, true};
inline constexpr bridge_field user_agent{reg_tag_user_agent, "User-Agent", bridge_kind::text};
inline constexpr bridge_field web_contact{reg_tag_web_contact, "web contact", bridge_kind::text};
inline constexpr bridge_field policy_stamp{reg_tag_policy_stamp, "policy stamp", bridge_kind::integer};
inline constexpr bridge_field register_unauthenticated[] = {call_id, from, to, transport, connection};
inline constexpr bridge_field register_request[] = {
    connection, event,     from,        to,         call_id,  event_params,  cseq, expires, contacts, address,
    port,       transport, instance,    web_contact, user_agent, supported, proxy_require, body, user, policy_stamp};
inline constexpr bridge_field registration_update[] = {call_id, cseq, expires, body, address, port, transport};
inline constexpr bridge_field registration_removed[] = {call_id};
inline constexpr bridge_field register_policy_set[] = {call_id, allowed, networks, realm,       user,
                                                       password, domain, no_auth,  policy_stamp};
inline constexpr bridge_field register_response[] = {call_id, cseq, code, reason, expires};
inline constexpr bridge_field set_password[] = {password_call_id, user, password};
inline constexpr bridge_field restore_registration[] = {call_id,   event,      from,       to,   contacts,
                                                        instance,  address,    port,       transport,
                                                        connection, user_agent, user,      domain, expires};
}  // namespace registration_fields

// Events 58 and 67: the SIP packets the server half sends through the
// control half, and a connection to keep open. Inner tags of event 58 (64, 43, 126, 66, 4, 101, 145, 73, 88, 128, 127,
// 146, 85, 17, 19 in this order) and of event 67 (66, 48).
enum send_event_tag : int {
    send_tag_address = 4,
    send_tag_number = 17,
    send_tag_call_id = 19,
    send_tag_domain = 43,
    send_tag_seconds = 48,
    send_tag_call_port = 64,
    send_tag_connection = 66,
    send_tag_packet = 73,
    send_tag_display_name = 85,
    send_tag_cseq_method = 88,
    send_tag_port = 101,
    send_tag_media_port = 126,
    send_tag_trusted = 127,
    send_tag_target_host = 128,
    send_tag_transport = 145,
    send_tag_trunk = 146,
};
namespace send_event_fields {
inline constexpr bridge_field address{send_tag_address, "address", bridge_kind::raw};
inline constexpr bridge_field number{send_tag_number, "caller number", bridge_kind::text};
inline constexpr bridge_field call_id{send_tag_call_id, "Call-ID", bridge_kind::text};
inline constexpr bridge_field domain{send_tag_domain, "domain", bridge_kind::integer};
inline constexpr bridge_field seconds{send_tag_seconds, "seconds", bridge_kind::integer};
inline constexpr bridge_field call_port{send_tag_call_port, "call port", bridge_kind::integer};
inline constexpr bridge_field connection{send_tag_connection, "connection", bridge_kind::text};
inline constexpr bridge_field packet{send_tag_packet, "packet pieces", bridge_kind::raw};
inline constexpr bridge_field display_name{send_tag_display_name, "caller name", bridge_kind::text};
inline constexpr bridge_field cseq_method{send_tag_cseq_method, "CSeq method", bridge_kind::text};
inline constexpr bridge_field port{send_tag_port, "port", bridge_kind::integer};
inline constexpr bridge_field media_port{send_tag_media_port, "media port", bridge_kind::integer};
inline constexpr bridge_field trusted{send_tag_trusted, "trusted", bridge_kind::flag};
inline constexpr bridge_field target_host{send_tag_target_host, "target host", bridge_kind::text};
inline constexpr bridge_field transport{send_tag_transport, "transport", bridge_kind::text};
inline constexpr bridge_field trunk{send_tag_trunk, "trunk", bridge_kind::text};
inline constexpr bridge_field send_sip_packet[] = {call_port,   domain,      media_port, connection,   address,
                                                   port,        transport,   packet,     cseq_method,  target_host,
                                                   trusted,     trunk,       display_name, number,     call_id};
inline constexpr bridge_field keep_connection[] = {connection, seconds};
}  // namespace send_event_fields

// Command 23 and event 24: a name lookup for the control half and its
// answer.
namespace dns_fields {
inline constexpr bridge_field name{4, "name", bridge_kind::text};
inline constexpr bridge_field key{11, "request key", bridge_kind::text};
inline constexpr bridge_field result{119, "result", bridge_kind::text};
inline constexpr bridge_field type{149, "type", bridge_kind::text};
inline constexpr bridge_field dns_lookup[] = {name, type, key};
inline constexpr bridge_field dns_answer[] = {name, result, type, key};
}  // namespace dns_fields

// Commands 4, 6, 7, 8, 9 and 10: the media paths between call ports and
// conference rooms.
namespace media_path_fields {
using shared_fields::call_port;
using shared_fields::call_port_call_id;
using shared_fields::name;
inline constexpr bridge_field add{2, "destination to add", bridge_kind::text, true};
inline constexpr bridge_field ports{tlv_port_number, "port", bridge_kind::text, true};
inline constexpr bridge_field port_call_ids{tlv_port_call_id, "port Call-ID", bridge_kind::text, true};
inline constexpr bridge_field room{30, "conference room", bridge_kind::text};
inline constexpr bridge_field flag{84, "muted", bridge_kind::flag};
inline constexpr bridge_field remove{139, "destination to remove", bridge_kind::text, true};
inline constexpr bridge_field call_mute[] = {call_port, call_port_call_id, flag};
inline constexpr bridge_field change_rtp_dest[] = {call_port, call_port_call_id, add, remove};
inline constexpr bridge_field clear_rtp_dest[] = {call_port, call_port_call_id};
inline constexpr bridge_field play_conference_annoucement[] = {room, name};
inline constexpr bridge_field conf_mute[] = {room, flag};
inline constexpr bridge_field connect_calls[] = {ports, port_call_ids};
}  // namespace media_path_fields

// Commands 69, 73 and 74: prompts, their speed and the music on hold.
namespace prompt_fields {
using media_path_fields::port_call_ids;
using media_path_fields::ports;
using shared_fields::call_port;
using shared_fields::call_port_call_id;
inline constexpr bridge_field cache{16, "cache", bridge_kind::flag};
inline constexpr bridge_field gain_step{80, "gain step", bridge_kind::integer};
inline constexpr bridge_field target_gain{81, "target gain", bridge_kind::integer};
inline constexpr bridge_field source{82, "source", bridge_kind::text};
inline constexpr bridge_field starting_gain{83, "starting gain", bridge_kind::integer};
inline constexpr bridge_field report_end{98, "report the end", bridge_kind::flag};
inline constexpr bridge_field play_list{99, "play list", bridge_kind::text};
inline constexpr bridge_field loop{100, "loop", bridge_kind::flag};
inline constexpr bridge_field speed{133, "speed", bridge_kind::integer};
inline constexpr bridge_field seek{165, "seek mode", bridge_kind::text};
inline constexpr bridge_field set_mohfile[] = {call_port, call_port_call_id, source, target_gain, gain_step, seek,
                                               starting_gain};
inline constexpr bridge_field set_playback_speed[] = {call_port, call_port_call_id, speed};
inline constexpr bridge_field set_playfile[] = {ports, port_call_ids, loop, cache, play_list, speed, report_end};
}  // namespace prompt_fields

// Commands 38 and 60: a SIP packet the control half received, and one
// setting for the server half's copy.
namespace control_fields {
using shared_fields::connection;
using shared_fields::name;
using shared_fields::packet;
using shared_fields::value;
inline constexpr bridge_field local_group{45, "local address (4, 101)", bridge_kind::group};
inline constexpr bridge_field source_group{134, "source address (4, 101)", bridge_kind::group};
inline constexpr bridge_field transport{tlv_transport, "transport", bridge_kind::text};
inline constexpr bridge_field receive_packet[] = {connection, packet, source_group, local_group, transport};
inline constexpr bridge_field setting[] = {name, value};
}  // namespace control_fields

// Commands 13, 48 and 81: a trunk to remove or register again, and a
// phone's subscription to end.
namespace request_fields {
using shared_fields::name;
inline constexpr bridge_field contact{34, "contact the phone", bridge_kind::flag};
inline constexpr bridge_field mac{71, "MAC address", bridge_kind::text};
inline constexpr bridge_field url{151, "URL", bridge_kind::text};
inline constexpr bridge_field trunk_key[] = {name};
inline constexpr bridge_field end_subscription[] = {mac, url, contact};
}  // namespace request_fields

// Command 61: a trunk's set-up, its texts as the control half's trunk row
// holds them (server/srv_trunks.h, trunk_setup); dir, dis, require, other
// headers, accepted addresses and the caller ID update are left out when
// empty, the registration account when the trunk neither registers nor
// probes (then empty).
namespace trunk_fields {
using shared_fields::domain;
inline constexpr bridge_field key{tlv_name, "trunk key", bridge_kind::text};
inline constexpr bridge_field name{147, "name", bridge_kind::text};
inline constexpr bridge_field reg_display{41, "display name", bridge_kind::text};
inline constexpr bridge_field type{149, "type", bridge_kind::text};
inline constexpr bridge_field reg_account{1, "registration account", bridge_kind::text};
inline constexpr bridge_field reg_registrar{114, "registrar", bridge_kind::text};
inline constexpr bridge_field reg_user{153, "registration user", bridge_kind::text};
inline constexpr bridge_field reg_pass{95, "registration password", bridge_kind::text};
inline constexpr bridge_field outbound_proxy{91, "outbound proxy", bridge_kind::text};
inline constexpr bridge_field expires{50, "expiry", bridge_kind::text};
inline constexpr bridge_field fraction{56, "refresh fraction", bridge_kind::text};
inline constexpr bridge_field minimum{76, "minimum expiry", bridge_kind::text};
inline constexpr bridge_field reg_keep{70, "keep-alive", bridge_kind::text};
inline constexpr bridge_field request_timeout{118, "request time-out", bridge_kind::text};
inline constexpr bridge_field rfcrtp{120, "RFC 2833 RTP", bridge_kind::text};
inline constexpr bridge_field analog{7, "analog", bridge_kind::text};
inline constexpr bridge_field dial_extension{31, "dial extension", bridge_kind::text};
inline constexpr bridge_field prack{143, "PRACK", bridge_kind::text};
inline constexpr bridge_field sdpreq{171, "SDP required", bridge_kind::text};
inline constexpr bridge_field ice{166, "ICE", bridge_kind::text};
inline constexpr bridge_field dtmf{46, "DTMF", bridge_kind::text};
inline constexpr bridge_field use_uuid{157, "instance id in the Contact", bridge_kind::text};
inline constexpr bridge_field reregister_dns{163, "register again on a DNS change", bridge_kind::text};
inline constexpr bridge_field use_history{156, "History-Info", bridge_kind::text};
inline constexpr bridge_field uuid{158, "instance id", bridge_kind::text};
inline constexpr bridge_field interoffice{68, "inter-office", bridge_kind::text};
inline constexpr bridge_field dir{38, "direction", bridge_kind::text};
inline constexpr bridge_field dis{40, "disabled", bridge_kind::text};
inline constexpr bridge_field require{105, "Require", bridge_kind::text};
inline constexpr bridge_field other_headers{89, "other headers", bridge_kind::text};
inline constexpr bridge_field aadr{3, "accepted addresses", bridge_kind::text};
inline constexpr bridge_field domain_names{44, "domain names", bridge_kind::text};
inline constexpr bridge_field numbers{37, "numbers", bridge_kind::text};
inline constexpr bridge_field area_code{10, "area code", bridge_kind::text};
inline constexpr bridge_field country_code{35, "country code", bridge_kind::text};
inline constexpr bridge_field glob{167, "global number pattern", bridge_kind::text};
inline constexpr bridge_field cid_update{24, "caller ID update", bridge_kind::text};
inline constexpr bridge_field rtp_begin{124, "first RTP port", bridge_kind::text};
inline constexpr bridge_field rtp_end{125, "last RTP port", bridge_kind::text};
inline constexpr bridge_field rtcpxr{123, "RTCP-XR", bridge_kind::text};
inline constexpr bridge_field behind_nat{14, "behind NAT", bridge_kind::text};
inline constexpr bridge_field sip_port{129, "SIP port", bridge_kind::integer};
inline constexpr bridge_field contact_hdr{130, "Contact header", bridge_kind::text};
inline constexpr bridge_field use_sdes{168, "SDES", bridge_kind::text};
inline constexpr bridge_field ignore_18x_sdp{170, "SDP of 18x ignored", bridge_kind::text};
inline constexpr bridge_field setup_trunk[] = {domain, key, name, reg_display, type, reg_account, reg_registrar,
    reg_user, reg_pass, outbound_proxy, expires, fraction, minimum, reg_keep, request_timeout, rfcrtp, analog,
    dial_extension, prack, sdpreq, ice, dtmf, use_uuid, reregister_dns, use_history, uuid, interoffice, dir, dis,
    require, other_headers, aadr, domain_names, numbers, area_code, country_code, glob, cid_update, rtp_begin,
    rtp_end, rtcpxr, behind_nat, sip_port, contact_hdr, use_sdes, ignore_18x_sdp};
}  // namespace trunk_fields

// Commands 0, 2, 12 and 72 and event 30: the media files and the packet
// captures of calls.
namespace media_file_fields {
using shared_fields::call_object;
using shared_fields::call_port;
using shared_fields::call_port_call_id;
using shared_fields::name;
using shared_fields::packet;
using shared_fields::pcap_file;
inline constexpr bridge_field address{tlv_ip_address, "address", bridge_kind::raw};
inline constexpr bridge_field address_port{tlv_port, "port", bridge_kind::integer};
inline constexpr bridge_field failed{16, "not written whole", bridge_kind::flag};
inline constexpr bridge_field cache_only{16, "only the cached copy", bridge_kind::flag};
inline constexpr bridge_field written_port{tlv_domain, "port", bridge_kind::text};
inline constexpr bridge_field remote_group{45, "remote address (4, 101)", bridge_kind::group};
inline constexpr bridge_field file_name{53, "file name", bridge_kind::text};
inline constexpr bridge_field port_index{64, "port index", bridge_kind::integer};
inline constexpr bridge_field text{tlv_packet, "text", bridge_kind::text};
inline constexpr bridge_field local_group{134, "local address (4, 101)", bridge_kind::group};
inline constexpr bridge_field add_pcap_sip[] = {port_index, packet, local_group, remote_group};
inline constexpr bridge_field address_group[] = {address, address_port};
inline constexpr bridge_field audio_flush[] = {file_name};
inline constexpr bridge_field delete_file[] = {name, cache_only};
inline constexpr bridge_field set_pcap[] = {call_port, call_port_call_id, call_object, pcap_file};
inline constexpr bridge_field file_written[] = {written_port, text, file_name, failed};
}  // namespace media_file_fields

struct srv_catalogue_entry {
    uint8_t tag;
    const char* builder;    // the function that posts it
    const char* handler;    // the function that takes it
    const char* operation;
    const char* elements;   // inner elements in the builder's order
    // The inner elements as fields, in the same order; empty where the
    // message's elements are not declared here yet.
    std::span<const bridge_field> fields = {};
};

// Commands: built in the control half (main thread or job thread, under
// ctrl_run_mutex), handled in the SIP timer thread under srv_run_mutex.
inline constexpr srv_catalogue_entry srv_command_catalogue[] = {
    {0, "add_pcap_sip", "soap_add_pcap_sip", "add a SIP packet to a call's packet capture",
     "64 port index, 73 packet, 134 local group (4, 101), 45 remote group (4, 101)",
     media_file_fields::add_pcap_sip},
    {2, "flush_audio_file", "soap_audio_flush", "drop a file from the audio cache", "53 file name",
     media_file_fields::audio_flush},
    {4, "mute_call", "soap_call_mute", "mute or unmute a call port", "19/240 port, 84 \"true\" mutes",
     media_path_fields::call_mute},
    {5, "", "soap_change_record_filename", "change the file of a running recording", "19 port, 64 key, 109 name",
     recording_fields::change_record_filename},
    {6, "change_rtp_dest", "soap_change_rtp_dest", "add or remove audio destinations of a port",
     "19/240 port, 2 destination to add (any number), 139 destination to remove (any number)",
     media_path_fields::change_rtp_dest},
    {7, "clear_rtp_dest", "soap_clear_rtp_dest", "remove every audio destination of a port", "19/240 port",
     media_path_fields::clear_rtp_dest},
    {8, "play_conference_announcement", "soap_play_conference_annoucement", "play an announcement into a conference",
     "30 room number, 85 prompt list",
     media_path_fields::play_conference_annoucement},
    {9, "conference_mute", "soap_conf_mute", "mute or unmute a conference room", "30 room number, 84 \"true\" mutes",
     media_path_fields::conf_mute},
    {10, "connect_calls", "soap_connect_calls", "join the media of two ports", "19/240 port, once per port",
     media_path_fields::connect_calls},
    {11, "", "soap_delete_callport", "release a call port", "",
     port_command_fields::delete_callport},
    {12, "delete_media_file", "soap_delete_file", "delete a media file", "85 file name, 16 \"true\": only the cached copy",
     media_file_fields::delete_file},
    {13, "", "soap_delete_trunk", "remove a trunk from the server half", "",
     request_fields::trunk_key},
    {23, "post_dns_lookup", "soap_dns_lookup", "name lookup for a control-side client", "",
     dns_fields::dns_lookup},
    {26, "", "soap_wrtc_dtls_output", "DTLS data and keys of a browser call", "",
     trusted_fields::wrtc_dtls_output},
    {36, "", "soap_move_ivr", "move a leg between IVR ports", "",
     port_command_fields::move_ivr},
    {37, "", "soap_set_dialog_credentials", "credentials of a dialog", "",
     dialog_request_fields::set_dialog_credentials},
    {38, "post_received_sip", "soap_receive_packet", "a SIP packet received by the control half",
     "66 connection, 73 packet, 134 source group (4 address, 101 port), 45 local group (4, 101), 145 transport",
     control_fields::receive_packet},
    {39, "", "soap_refer_response", "answer to a REFER", "",
     dialog_request_fields::refer_response},
    {40, "", "soap_refer_notify", "NOTIFY about a transfer", "",
     dialog_request_fields::refer_notify},
    {41, "refresh_trunk_registrations", "refresh_trunk_registration", "refresh the trunk registrations", ""},
    {45, "send_register_response", "soap_register_response", "answer to a REGISTER",
     "19 Call-ID, 36 CSeq number, 26 status code, 51 reason, 50 granted expiry",
     registration_fields::register_response},
    {46, "replicate_domains", "soap_replicate_domains", "domains and their aliases",
     "43 one group per domain row (64 domain number, then 6 per alias name)",
     domain_fields::replicate_domains},
    {48, "", "soap_reregister_trunk", "register a trunk again", "",
     request_fields::trunk_key},
    {49, "reset_srv", "soap_reset", "empty the server half", "none (empty value)"},
    {51, "", "soap_send_aoc", "advice of charge", "",
     dialog_request_fields::send_aoc},
    {52, "", "soap_send_message", "send a SIP MESSAGE", "",
     send_message_fields::send_message},
    {53, "", "soap_send_notify", "send a NOTIFY", "",
     dialog_request_fields::send_notify},
    {54, "", "soap_send_notify_talk", "send a NOTIFY of the talk event", "",
     dialog_request_fields::send_notify_talk},
    {56, "", "soap_send_refer", "send a REFER", "",
     dialog_request_fields::send_refer},
    {57, "", "soap_send_reinvite", "send a re-INVITE", "",
     dialog_request_fields::send_reinvite},
    {59, "", "soap_send_info", "send an INFO", "",
     dialog_request_fields::send_info},
    {60, "post_setting", "soap_setting", "one system setting, or the end of the start-up settings",
     "85 setting name (or \"finished\"), 159 value",
     control_fields::setting},
    {61, "setup_trunk", "soap_setup_trunk", "set up a trunk",
     "43 domain, then the trunk's texts in the order of its fields (129 SIP port before the last three)",
     trunk_fields::setup_trunk},
    {62, "", "soap_dialog_cid_set", "caller ID of a dialog", "",
     dialog_request_fields::dialog_cid_set},
    {63, "", "soap_set_codecs", "codecs of a port", "",
     port_command_fields::set_codecs},
    {64, "", "soap_pass_requests", "pass requests to a port", "",
     pass_requests_fields::pass_requests},
    {65, "set_leg_dialog_state", "soap_dialog_state_set", "dialog state of a leg",
     "19 port (240 Call-ID), 48, 99, 100, 98, 31, 16, 136, 121, 137, 96, 111, 32, 90",
     dialog_state_fields::dialog_state_set},
    {66, "", "soap_fax_detection", "fax detection on or off", "",
     fax_fields::fax_detection},
    {68, "", "soap_set_listener", "listener mode of a port", "",
     dialog_request_fields::set_listener},
    {69, "set_call_moh_file", "soap_set_mohfile", "music-on-hold file",
     "19/240 port, 82 source, 81 target gain, 80 gain step, 165 seek mode, 83 starting gain",
     prompt_fields::set_mohfile},
    {70, "", "soap_set_mute_recording", "mute a recording", "19 port, 84 muted flag",
     recording_fields::set_mute_recording},
    {71, "set_srv_password", "soap_set_password", "new credentials of a live registration",
     "64 Call-ID, then 153 user and 95 password per credential",
     registration_fields::set_password},
    {72, "set_call_pcap", "soap_set_pcap", "packet capture of a call", "19/240 port, 96 call number, 111 file name stem",
     media_file_fields::set_pcap},
    {73, "set_playback_speed", "soap_set_playback_speed", "playback speed", "19/240 port, 133 speed",
     prompt_fields::set_playback_speed},
    {74, "play_prompts", "soap_set_playfile", "play prompts",
     "19/240 port (once per port), 100 loop, 16 cache, 99 list, 133 speed, 98 report end",
     prompt_fields::set_playfile},
    {75, "", "soap_set_recording", "start or stop a recording", "",
     recording_fields::set_recording},
    {76, "set_register_policy", "soap_register_policy_set", "registration policy",
     "19 Call-ID, 55 allowed; when allowed 148 networks, 106 realm, 153/95 pairs, 43 domain, 13 \"true\" for no "
     "further authentication",
     registration_fields::register_policy_set},
    {77, "set_sip_filter", "soap_sip_filter", "SIP packet log filter of a domain", "",
     trusted_fields::sip_filter},
    {78, "start_dialog, start_paging_dialog", "soap_start_dialog_set", "start an outgoing leg",
     "19 Call-ID, then as server/leg_start.cpp writes them",
     start_dialog_fields::start_dialog_set},
    {79, "", "ssoap_start_t38", "start a fax over T.38 or over audio", "",
     fax_fields::start_t38},
    {81, "end_subscription", "soap_end_subscription", "end a subscription", "",
     request_fields::end_subscription},
    {84, "", "soap_update_socket", "socket of a port", "",
     port_command_fields::update_socket},
    {85, "", "soap_add_fax_page", "add a page to a fax", "",
     fax_fields::add_fax_page},
    {86, "", "soap_set_conf_recording", "conference recording", "",
     recording_fields::set_conf_recording},
    {87, "", "soap_end_conf_recording", "end a conference recording", "",
     recording_fields::end_conf_recording},
    {88, "post_ringtones", "soap_set_ringtones", "the whole ring-tone table, replacing the old one",
     "1 tone (2 name, then 3 user-agent pattern, 4 kind, 5 value per entry)",
     ringtone_fields::set_ringtones},
    {89, "post_saved_registration", "soap_restore_registration",
     "a registration or subscription kept across a restart: its record is made again",
     "19 Call-ID, 49 event, 57 From, 144 To, 34 contacts, 67 instance (when not empty), 4 address, 101 port, "
     "145 transport, 132 connection, 154 User-Agent, 153 user, 43 domain, 50 seconds left",
     registration_fields::restore_registration},
};

// Events: built in the server half (SIP timer, SIP client and RTP threads,
// under srv_run_mutex), handled in the job thread under ctrl_run_mutex.
inline constexpr srv_catalogue_entry srv_event_catalogue[] = {
    {1, "out_admin_email", "soap_admin_email", "administrator notification e-mail",
     "149 type (the enabling setting's name), 43 domain, 140 subject, 15 body (when not empty), "
     "12 attachment (when not empty)",
     notice_fields::admin_email},
    {3, "out_trusted_address", "handle_trusted_address", "trusted address learned",
     "4 raw address, 101 port (when above 0), 107 access list (1 UDP, 2 TCP), 48 seconds (when above 0), "
     "117 comment (when not empty)",
     trusted_fields::trusted_address},
    {14, "out_cmc", "handle_cmc_event", "client matter code entered", "",
     call_event_fields::cmc},
    {15, "out_dtmf", "handle_dtmf_event", "DTMF received", "",
     call_event_fields::dtmf},
    {16, "out_port_erased", "on_port_erased", "call port released", "19 port",
     call_event_fields::port_erased},
    {17, "out_playback_end", "handle_playback_end_event", "end of playback", "",
     call_event_fields::playback_end},
    {18, "out_hangup", "on_hangup_event", "leg ended", "19 port, 107 end reason, 117 quality report",
     call_event_fields::hangup},
    {19, "out_hold", "handle_hold_event", "hold or resume", "",
     call_event_fields::hold},
    {20, "out_record_request", "handle_record_event", "recording request", "",
     call_event_fields::record_request},
    {21, "out_refer", "handle_refer_event", "REFER received", "",
     call_event_fields::refer},
    {22, "out_leg_response", "on_leg_response", "response on a leg", "",
     call_event_fields::leg_response},
    {24, "out_dns_answer", "forward_dns_answer", "answer to a name lookup", "",
     dns_fields::dns_answer},
    {25, "out_webrtc_dtls", "handle_webrtc_dtls", "DTLS start or data of a browser call", "",
     trusted_fields::webrtc_dtls},
    {30, "out_file_written", "handle_file_written", "media file written",
     "43 port, 73 text, 53 name, 16 \"true\" when the file could not be written whole",
     media_file_fields::file_written},
    {31, "out_authenticate_call", "on_authenticate_call", "incoming call to authenticate", "",
     call_event_fields::authenticate_call},
    {32, "out_incoming_call", "on_incoming_call", "incoming call", "",
     call_event_fields::incoming_call},
    {33, "out_register_unauthenticated", "handle_register_unauthenticated",
     "registration without further authentication",
     "19 Call-ID, 57 From, 144 To, 145 source (transport:address:port), 132 connection",
     registration_fields::register_unauthenticated},
    {34, "out_instant_message", "handle_instant_message", "SIP MESSAGE received", "",
     call_event_fields::instant_message},
    {35, "out_message_response", "handle_message_response", "answer to a sent MESSAGE", "",
     call_event_fields::message_response},
    {42, "out_registration_removed", "handle_registration_removed", "registration removed", "19 Call-ID",
     registration_fields::registration_removed},
    {43, "out_register_request", "handle_register_event", "REGISTER received",
     "132 connection, 49 event, 57 From, 144 To, 19 Call-ID, 94 event parameters (when not empty), 36 CSeq, "
     "50 expires, 34 contacts, 4 address, 101 port, 145 transport, then when not empty 67 instance, "
     "162 web contact, 154 User-Agent, 142 Supported, 105 Proxy-Require, 15 body; last 153 user",
     registration_fields::register_request},
    {44, "out_registration_update", "handle_registration_update", "registration or subscription refreshed",
     "19 Call-ID, 36 CSeq, 50 granted expiry, 15 body, 4 address, 101 port, 145 transport",
     registration_fields::registration_update},
    {50, "out_codec", "handle_codec_event", "codec chosen on a leg", "",
     call_event_fields::codec_chosen},
    {58, "out_send_sip_packet", "handle_send_sip_packet", "SIP packet to send", "",
     send_event_fields::send_sip_packet},
    {67, "out_keep_connection", "on_keep_connection", "keep the connection of an answered call open", "",
     send_event_fields::keep_connection},
    {80, "out_trunk_status", "handle_trunk_status", "trunk registration status",
     "146 trunk key, 73 status, 77 minor text, 117 metrics (each when not empty), "
     "4 one per address text in sorted order",
     notice_fields::trunk_status},
    {82, "out_ua_profile", "on_ua_profile", "a phone announced its profile", "",
     ua_profile_fields::ua_profile},
    {83, "out_port_assigned", "on_port_assigned", "port taken by an outgoing leg", "87 Call-ID, 86 port",
     port_assigned_fields::port_assigned},
    {85, "out_fax_progress", "handle_fax_progress", "fax progress", "",
     fax_fields::fax_progress},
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
