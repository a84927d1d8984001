#pragma once
// The SDP offer and answer of a call port (port_dialog.h declares what the
// other parts of the user agent call): the pieces the tests and the relay
// of non-audio media use directly.
//
// offer_state of the port is the offer/answer state: 0 nothing exchanged,
// 1 offer received, 2 answer received, 3 own offer sent, 4 and 5 own
// answer sent in a provisional, respectively final, response. sdp_state is
// the relay state: 0 none, 2 a relayed offer under way, 3 its answer came;
// pending_sdp holds the last description received while relaying.
//
// SIP timer thread, srv_run_mutex held.
#include <cstdint>
#include <vector>

#include "core/str.h"

struct call_port;
class udp_socket;
class sip_message;
class sdp_record;

// The offer/answer state after the peer's description arrived, and after
// the port sent its own while in that call state.
uint32_t offer_state_on_receipt(uint32_t state);
uint32_t offer_state_on_send(uint32_t state, int state_code);
// "offer" in state 3, "answer" in 4 and 5, "" otherwise.
str local_sdp_type(uint32_t state);

// The request (UPDATE or re-INVITE) that offer_answer_step hands to
// send_port_request, or a request without method when none may go.
sip_message build_offer_request(call_port& port, const sdp_record& sdp);

// Opens the pair on a random even port of the port's RTP range (RTCP on
// the next) unless rtp is open already; up to 10 attempts, then both stay
// closed. number names the port in the log line.
void open_transparent_ports(call_port& port, int number, const str& bind_address, udp_socket& rtp,
                            udp_socket& rtcp);
// A medium's own c= line replaces address; an a=rtcp: line gives the RTCP
// port and, with four fields or more, the RTCP address (texts).
void parse_media_addresses(str& address, str& rtcp_address, int& rtcp_port, const std::vector<str>& lines);
