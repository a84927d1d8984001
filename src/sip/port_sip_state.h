#pragma once
// What the SIP layer keeps of a call port's leg: the last requests sent and
// received, kept until their final answer, the requests that wait for a
// check of the peer or for the dialog state, and the transport of the last
// request handled. The port holds it (call_port::sip_state) without knowing
// its type: sip_state() makes it when the leg first needs it, and
// call_port::clear lets it go, so a port's next leg starts without one and a
// port whose leg never needed it costs nothing to clear.
//
// Server half, under srv_run_mutex, like the port itself.
#include <vector>

#include "media/call_port.h"
#include "sip/message.h"
#include "sip/sip_transport.h"

struct port_sip_state {
    sip_message last_invite_sent;
    sip_message last_request_sent;
    sip_message last_invite_received;
    sip_message last_request_received;
    std::vector<sip_message> check_queue;
    std::vector<sip_message> state_queue;
    sip_transport remote_transport;
};

// The port's state, made (empty) when it has none.
port_sip_state& sip_state(call_port& port);
// The port's state to read; an empty one when it has none.
const port_sip_state& sip_state(const call_port& port);

// What a port keeps of a request it sent or received until the request's
// final answer (last_invite_sent and its kin): the addressing, dialog and
// transaction fields that responses, CANCEL matching and retransmission
// stops are built from. The packet's text, its other headers, credentials
// and bodies are left out: they were consumed when the request was handled
// and would otherwise stay in memory for the whole transaction.
sip_message kept_request(const sip_message& request);
// The same written into kept in place: a kept message is replaced without
// a new one built aside and moved over. It names every field of
// sip_message, the kept ones and those it empties.
void keep_request(sip_message& kept, const sip_message& request);
// A kept message back to a default one: its parts are let go of where they
// are, without a default message built aside, moved over and destroyed. (A
// default message allocates nothing: its parts start empty.)
void reset_message(sip_message& message);
