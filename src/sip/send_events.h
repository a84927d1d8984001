#pragma once
// The events through which the server half's SIP packets leave: event 58
// (a printed packet for the control half to send) in its three forms, and
// event 67 (keep a connection carrying a call open). Server half,
// srv_run_mutex held; the control half handles them in its job thread.
//
// The builders live with the control half's handlers
// (server/sip_packet_events.h); the SIP stack reaches them through the
// hooks of core/hooks.h.

// Inner tags of event 58 (64, 43, 126, 66, 4, 101, 145, 73, 88, 128, 127,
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
