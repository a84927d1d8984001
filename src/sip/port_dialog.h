#pragma once
// The SIP dialog of a call port: what one part of the user agent calls in
// another. Each operation lives in the file of its part.
//
// SIP timer thread, srv_run_mutex held.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/str.h"

struct call_port;
class sip_message;
struct sip_message_core;
class sdp_record;
class name_addr;

inline bool is_ringing_code(int code) { return code >= 180 && code <= 199; }
inline bool is_success_code(int code) { return code >= 200 && code <= 299; }
inline bool is_failure_code(int code) { return code >= 300; }

// --- The dialog, sending and route sets

// Applies a state code from the control half (1xx, 2xx, 3xx to 6xx; 1000
// added: completed elsewhere).
void set_state_code(call_port& port, int code, const str& reason);
// Binds the port to the trunk (its media and routing settings), "" for
// none; "lo" needs no trunk record. An unknown trunk keeps what the port
// had, its Contact included.
void set_trunk(call_port& port, const str& trunk);
void set_default_contact(call_port& port);
void set_message_contact(call_port& port, sip_message& message, const str& user);
void log_route_set(call_port& port, const str& tag);
// The lines of the route-set log: "Route[ tag]: <a>, <b>[ (fixed)]" per
// entry, then the outbound proxy.
str route_set_text(const call_port& port);
// log_sip_routing changed: the copy that log_route_set keeps is read again.
void mark_routing_log_stale();
void ring_timeout(int index);
// Routes and sends one request of the port; a refused request is logged
// and dropped.
void send_port_request(call_port& port, sip_message&& request);
// The same for a request built on the heap: that object becomes the
// transaction record's (see send_packet).
void send_port_request(call_port& port, std::unique_ptr<sip_message> request);
void send_port_bye(call_port& port, const str& remote_tag);
void send_info_dtmf(call_port& port, const str& key);
void send_info_aoc(call_port& port, const str& xml);
void send_port_info(call_port& port, const str& content_type, const str& text);
void send_info_text(call_port& port, const str& text);
void send_notify_event(call_port& port, const str& event);
void send_notify_body(call_port& port, uint32_t cseq, const str& event, const str& content_type, const str& body,
                      const str& subscription_state);
void send_prack(call_port& port, const str& remote_tag, const str& rack);
// True when no CANCEL was possible.
bool send_port_cancel(call_port& port);
// A provisional answer to the port's INVITE: a CANCEL that waited for one
// leaves now.
void take_provisional(call_port& port);
void send_port_ack(call_port& port, const str& remote_tag);
void send_failure_ack(call_port& port, const str& remote_tag);
// Answers last_request_received.
void send_port_response(call_port& port, int code, const str& reason, uint32_t cseq, const str& cseq_method,
                        const str& header_name, const str& header_value);
void add_response_contact(call_port& port, sip_message& response, const sip_message_core& request);
bool is_repeated_final(call_port& port, int code);
// Hangs the port up by BYE, CANCEL or the final response to its INVITE;
// the second call arms the forced clean-up 30 s later.
void send_hangup(call_port& port, const str& reason);
void hangup_on_timeout(int index);
// The User-Agent header's text is get_user_agent (sip/user_agent_text.h).
void set_initial_route(call_port& port, const std::vector<name_addr>& routes, const str& outbound_proxy,
                       const str& registration_call_id);
void learn_route_set(call_port& port, const sip_message& message);

// --- INVITE, SDP offer and answer, SRTP keys

void send_invite(call_port& port);
void send_invite_response(call_port& port, int code, const str& reason);
void send_invite_response_with_sdp(call_port& port, int code, const str& reason, const sdp_record& sdp);
void supported_list(call_port& port, sip_message& message);
void connect_port(call_port& port);
void check_remote_capabilities(call_port& port, const sip_message& message);
// Takes the peer's SDP; false when it is an SRTP offer (RTP/SAVP or
// RTP/SAVPF) the port cannot key: one that came over UDP or TCP, or one
// over TLS without a usable a=crypto line. The caller refuses it with 488.
bool process_remote_sdp(call_port& port, const str& sdp, bool over_tls);
// The same for an SDP already parsed.
bool process_remote_sdp(call_port& port, const sdp_record& sdp, bool over_tls);
void offer_answer_step(call_port& port);
void send_provisional(call_port& port);
void choose_offered_codec(call_port& port);
sdp_record relay_sdp(call_port& port);
void set_relay_placeholders(call_port& port, sdp_record& sdp);
// The re-offer the media engine asks for once a port's codecs changed: the
// port's rebuilt description goes out by the offer/answer step (UPDATE or
// re-INVITE). Counted for the media tests.
void send_reoffer(int port);
extern int64_t reoffers_sent;
extern int32_t last_reoffer_port;

// --- Requests and responses received, REFER

// Takes the SDP of a request or response. 0 when it was taken (or there
// was none); otherwise the status that refuses it: 415 for more media lines
// than the port's trunk takes, 488 for a secure offer the port cannot key.
int process_sdp(call_port& port, const sip_message& message);
bool is_own_request(call_port& port, const sip_message& request);
void clear_last_request_sent(call_port& port);
void answer_refer(call_port& port, int code, int cseq, const str& reason);
void notify_refer(call_port& port, const str& response_text);
void send_port_refer(call_port& port, const str& target);

// --- Digest authentication, caller-ID update, quality report

// True when the request must not be processed (a response was sent).
// (call_port::authenticate_request; the checks are sip/digest_auth.h.)
bool authenticate_port_request(call_port& port, sip_message& request);
// Value for the port's Authorization header toward the peer; "" when none.
str port_authorization(call_port& port, const str& method, const str& uri);
// Answering a challenge is answer_challenge (sip/digest_answer.h).

// Stores a new identity for the other side (P-Asserted-Identity of later
// messages); with signal set, a changed identity goes out at once by
// UPDATE or INFO when the call rings or is answered.
void send_cid(call_port& port, const str& identity, bool signal);
// "update", "none" or the method of the first no_cid_update rule whose
// prefix starts the (lower-cased) user agent.
str cid_update_method(const str& user_agent);
// The request that would carry a new identity to this peer: "UPDATE",
// "INFO", or "" for none.
str cid_signal_method(const call_port& port);
// The RTCP-XR style voice-quality session report of the leg (CR LF lines).
str vq_session_report(call_port& port);
void reset_quality_metrics(call_port& port);
// Milliseconds from the port's BYE to its response, when a BYE was sent.
void measure_disconnect_delay(call_port& port);
