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

void keep_request(kept_message& kept, const sip_message& request)
{
    keep_request(kept.made(), request);
}

sip_message kept_request(const sip_message& request)
{
    sip_message k;
    keep_request(k, request);
    return k;
}

void keep_request(sip_message& k, const sip_message& request)
{
    if (&k == &request) {
        k = kept_request(request);
        return;
    }
    // Assigned over the old record rather than destroyed and built anew:
    // every kept field is written below, and the others are emptied as a
    // new record has them.
    k.text.clear();
    k.body_text.clear();
    k.credentials.clear();
    k.headers.clear();
    k.content_type.clear();
    k.boundary.clear();
    k.bodies.clear();
    k.received_multipart_type.clear();
    k.received_multipart_parts = -1;
    k.is_request = request.is_request;
    k.remote = request.remote;
    k.local = request.local;
    k.transport = request.transport;
    k.connection = request.connection;
    k.received = request.received;
    k.trunk_name = request.trunk_name;
    k.method = request.method;
    k.request_uri = request.request_uri;
    k.version = request.version;
    k.status = request.status;
    k.reason = request.reason;
    k.from = request.from;
    k.to = request.to;
    k.call_id = request.call_id;
    k.cseq = request.cseq;
    k.cseq_method = request.cseq_method;
    k.expires = request.expires;
    k.max_forwards = request.max_forwards;
    k.is_local = request.is_local;
    k.invite_transaction = request.invite_transaction;
    k.auth_attempts = request.auth_attempts;
    k.strict_route = request.strict_route;
    k.outbound_proxy = request.outbound_proxy;
    k.secure_only = request.secure_only;
    k.route_steps = request.route_steps;
    k.transport_authenticated = request.transport_authenticated;
    k.webrtc = request.webrtc;
    k.destination = request.destination;
    k.transaction_timeout = request.transaction_timeout;
    k.port = request.port;
    k.domain = request.domain;
    k.domain_logged = request.domain_logged;
    k.via = request.via;
    k.route = request.route;
    k.record_route = request.record_route;
    k.path = request.path;
    k.history_info = request.history_info;
    k.contact = request.contact;
    k.malformed = request.malformed;
    // The text goes, and what was told of its framing with it.
    k.framing_facts = 0;
}
