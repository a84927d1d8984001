#include "sip/port_sip_state.h"

#include <memory>
#include <utility>

namespace {

void release_state(port_sip_state* state)
{
    delete state;
}

}  // namespace

port_sip_state& sip_state(call_port& port)
{
    if (!port.sip_state)
        port.sip_state = std::unique_ptr<port_sip_state, port_sip_state_release>(new port_sip_state,
                                                                                 port_sip_state_release{release_state});
    return *port.sip_state;
}

const port_sip_state& sip_state(const call_port& port)
{
    static const port_sip_state none;
    return port.sip_state ? *port.sip_state : none;
}

const sip_message& kept_message::none()
{
    static const sip_message empty;
    return empty;
}

kept_message& kept_message::operator=(const sip_message& message)
{
    if (message_)
        *message_ = message;
    else
        message_.emplace(message);
    return *this;
}

kept_message& kept_message::operator=(sip_message&& message)
{
    if (message_)
        *message_ = std::move(message);
    else
        message_.emplace(std::move(message));
    return *this;
}

void reset_message(kept_message& message)
{
    message.reset();
}

namespace {

// The fields a kept request is read for: what a response is made from
// (sip_message::make_response), what responses and repeats are matched by
// (method, CSeq, From tag) and the message's flags and numbers.
void copy_kept_fields(sip_message& k, const sip_message& request)
{
    k.is_request = request.is_request;
    k.transport = request.transport;
    k.connection = request.connection;
    k.method = request.method;
    k.status = request.status;
    k.from = request.from;
    k.to = request.to;
    k.call_id = request.call_id;
    k.cseq = request.cseq;
    k.cseq_method = request.cseq_method;
    k.max_forwards = request.max_forwards;
    k.is_local = request.is_local;
    k.invite_transaction = request.invite_transaction;
    k.auth_attempts = request.auth_attempts;
    k.strict_route = request.strict_route;
    k.secure_only = request.secure_only;
    k.transport_authenticated = request.transport_authenticated;
    k.webrtc = request.webrtc;
    k.transaction_timeout = request.transaction_timeout;
    k.port = request.port;
    k.domain = request.domain;
    k.domain_logged = request.domain_logged;
    k.via = request.via;
    k.record_route = request.record_route;
    k.path = request.path;
    k.history_info = request.history_info;
    k.malformed = request.malformed;
}

// The fields no reader of a kept request looks at, emptied as a new
// message has them: the text and what was parsed from it alone (headers,
// bodies, credentials), the request's target and its sending presets, the
// addresses it came from or went to, and its Route and Contact lists.
void empty_dropped_fields(sip_message& k)
{
    k.text.clear();
    k.body_text.clear();
    k.credentials.clear();
    k.headers.clear();
    k.content_type.clear();
    k.boundary.clear();
    k.bodies.clear();
    k.received_multipart_type.clear();
    k.received_multipart_parts = -1;
    k.remote.clear();
    k.local.clear();
    k.destination.clear();
    k.received.clear();
    k.trunk_name.clear();
    k.request_uri.clear();
    k.version.clear();
    k.reason.clear();
    k.expires.clear();
    k.outbound_proxy.clear();
    k.route_steps.clear();
    k.route.clear();
    k.contact.clear();
    // The text goes, and what was told of its framing with it.
    k.framing_facts = 0;
}

}  // namespace

void keep_request(kept_message& kept, const sip_message& request)
{
    if (kept.is_kept()) {
        keep_request(kept.made(), request);
        return;
    }
    // A new message has every dropped field empty already.
    copy_kept_fields(kept.made(), request);
}

sip_message kept_request(const sip_message& request)
{
    sip_message k;
    copy_kept_fields(k, request);
    return k;
}

void keep_request(sip_message& k, const sip_message& request)
{
    if (&k == &request) {
        k = kept_request(request);
        return;
    }
    // Assigned over the old record rather than destroyed and built anew:
    // every kept field is written, and the others are emptied as a new
    // record has them.
    empty_dropped_fields(k);
    copy_kept_fields(k, request);
}
