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
#include <optional>
#include <vector>

#include "media/call_port.h"
#include "sip/message.h"
#include "sip/sip_transport.h"

// One of the requests a port keeps until its final answer. A leg uses one
// or two of the four kinds, so a kind that is never kept costs nothing: no
// message is built or destroyed for it. Reading one that is not kept gives
// an empty message; made() builds it (empty) for writing.
class kept_message {
 public:
    const sip_message& operator*() const { return message_ ? *message_ : none(); }
    const sip_message* operator->() const { return &**this; }
    operator const sip_message&() const { return **this; }
    kept_message& operator=(const sip_message& message);
    kept_message& operator=(sip_message&& message);
    // The message to write, made empty when none is kept.
    sip_message& made()
    {
        if (!message_)
            message_.emplace();
        return *message_;
    }
    // Whether a message is kept (made() gives it without building one).
    bool is_kept() const { return message_.has_value(); }
    // Back to none kept: the message is let go of where it is.
    void reset() { message_.reset(); }

 private:
    static const sip_message& none();
    std::optional<sip_message> message_;
};

struct port_sip_state {
    kept_message last_invite_sent;
    kept_message last_request_sent;
    kept_message last_invite_received;
    kept_message last_request_received;
    std::vector<sip_message> check_queue;
    std::vector<sip_message> state_queue;
    sip_transport remote_transport;
};

// The port's state, made (empty) when it has none.
port_sip_state& sip_state(call_port& port);
// The port's state to read; an empty one when it has none.
const port_sip_state& sip_state(const call_port& port);

// What a port keeps of a request it sent or received until the request's
// final answer (last_invite_sent and its kin): what its responses are made
// from (sip_message::make_response: the dialog's addresses, Call-ID, CSeq,
// Via, Record-Route, Path, History-Info, the connection and the port), what
// responses and repeats are matched by (method, CSeq, From tag) and the
// message's flags and numbers. The packet's text, its other headers,
// credentials and bodies are left out, and so are its Request-URI, Route
// and Contact lists, its addresses and sending presets: no reader of a kept
// request looks at them, and they would otherwise be copied for every
// request and stay in memory for the whole transaction.
sip_message kept_request(const sip_message& request);
// The same written into kept in place: a kept message is replaced without
// a new one built aside and moved over. It names every field of
// sip_message, the kept ones and those it empties.
void keep_request(sip_message& kept, const sip_message& request);
void keep_request(kept_message& kept, const sip_message& request);
// A kept request let go of where it is: none is kept until the next, and
// reading it gives an empty message.
void reset_message(kept_message& message);
