// Placeholders; see port_dialog.h and SEAMS.md.
#include "sip/port_dialog.h"

#include "sip/message.h"

// --- The dialog, sending and route sets

void set_state_code(call_port&, int, const str&) {}
void set_default_contact(call_port&) {}
void set_message_contact(call_port&, sip_message&, const str&) {}
void log_route_set(call_port&, const str&) {}
void ring_timeout(int) {}
void send_port_request(call_port&, sip_message&) {}
void send_port_bye(call_port&, const str&) {}
void send_info_dtmf(call_port&, const str&) {}
void send_info_aoc(call_port&, const str&) {}
void send_port_info(call_port&, const str&, const str&) {}
void send_info_text(call_port&, const str&) {}
void send_notify_event(call_port&, const str&) {}
void send_notify_body(call_port&, uint32_t, const str&, const str&, const str&, const str&) {}
void send_prack(call_port&, const str&, const str&) {}
bool send_port_cancel(call_port&)
{
    return true;
}
void send_port_ack(call_port&, const str&) {}
void send_failure_ack(call_port&, const str&) {}
void send_port_response(call_port&, int, const str&, uint32_t, const str&, const str&, const str&) {}
void add_response_contact(call_port&, sip_message&, const sip_message&) {}
bool is_repeated_final(call_port&, int)
{
    return false;
}
void hangup_on_timeout(int) {}
str get_user_agent()
{
    return str();
}
void set_initial_route(call_port&, const std::vector<name_addr>&, const str&, const str&) {}
void learn_route_set(call_port&, const sip_message&) {}

// --- INVITE, SDP offer and answer, SRTP keys

void send_invite(call_port&) {}
void send_invite_response(call_port&, int, const str&) {}
void send_invite_response_with_sdp(call_port&, int, const str&, const str&) {}
void supported_list(call_port&, sip_message&) {}
void connect_port(call_port&) {}
void check_remote_capabilities(call_port&, const sip_message&) {}
bool process_remote_sdp(call_port&, const str&, bool)
{
    return true;
}
void offer_answer_step(call_port&) {}
void send_provisional(call_port&) {}
void choose_offered_codec(call_port&) {}
str relay_sdp(call_port&)
{
    return str();
}
void apply_srtp_rx_key(call_port&) {}
void apply_srtp_tx_key(call_port&) {}
void clear_srtp(call_port&) {}
void set_relay_placeholders(call_port&, sdp_record&) {}

// --- Requests and responses received, REFER

bool process_sdp(call_port&, const sip_message&)
{
    return true;
}
bool is_own_request(call_port&, const sip_message&)
{
    return false;
}
void clear_last_request_sent(call_port&) {}
void answer_refer(call_port&, int, int, const str&) {}
void notify_refer(call_port&, const str&) {}
void send_port_refer(call_port&, const str&) {}

// --- Digest authentication, caller-ID update, quality report

