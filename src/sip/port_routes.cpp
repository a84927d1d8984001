// Route sets of a call port: one per remote tag, so that each early dialog
// of a forked INVITE and the confirmed dialog route their own requests, and
// the outbound proxy of the leg. SIP timer thread, srv_run_mutex held.
#include <algorithm>

#include "core/format.h"
#include "core/log.h"
#include "media/call_port.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "sip/registration_intake.h"
#include "sip/srv_trunk.h"
#include "system/threads.h"

namespace {

// The connection kinds of tunnels (TCP, TLS and UDP through the connection
// server): their connection text reaches the phone without an address.
bool is_tunnel_connection(const str& connection)
{
    const int colon = connection.find_char(':');
    const str kind = colon < 0 ? connection : connection.left(colon);
    return kind == "ttc" || kind == "ttl" || kind == "tud";
}

// Steps 2.1 to 2.4 of the initial route: reaching a callee through its
// registration.
void follow_registration(call_port& port, const srv_registration& registration)
{
    if (port.peer_user_agent.is_empty())
        port.peer_user_agent = registration.user_agent;
    // Without Path the only route is the registered Contact itself.
    if (registration.route.size() == 1 && registration.route.front().get_uri().has_param(str("wrtc")))
        port.webrtc = true;
    if (registration.use_flow) {
        port.contact_text = registration.connection_id;
        if (registration.transport.is_udp()) {
            port.outbound_proxy = format("sip:%s;transport=%s", format_arg_str(registration.source.to_string()),
                                         format_arg_str(registration.transport.name()));
            port.use_outbound_proxy = true;
            PBX_LOG_DOMAIN(fac_sip, 9, port.log_domain, "Using outbound proxy %s because of flow-label",
                           format_arg_str(port.outbound_proxy));
        }
    } else if (is_tunnel_connection(registration.connection_id)) {
        port.contact_text = registration.connection_id;
    }
}

}  // namespace

void set_initial_route(call_port& port, const std::vector<name_addr>& routes, const str& outbound_proxy,
                       const str& registration_call_id)
{
    port.route_sets[str()].routes = routes;
    port.outbound_proxy = outbound_proxy;
    if (!registration_call_id.is_empty()) {
        auto it = reg_ins.find(registration_call_id);
        if (it != reg_ins.end())
            follow_registration(port, it->second);
    } else if (!port.trunk.is_empty()) {
        srv_run_mutex.must_own("set_initial_route", 0);
        auto it = srvtrunks.find(port.trunk);
        if (it != srvtrunks.end() && it->second.flow_transport.is_set()) {
            const srv_trunk& trunk = it->second;
            port.outbound_proxy = format("sip:%s;transport=%s", format_arg_str(trunk.flow_address.to_string()),
                                         format_arg_str(trunk.flow_transport.name()));
            PBX_LOG_DOMAIN(fac_sip, 9, port.log_domain, "Using outbound proxy %s because of registration trunk",
                           format_arg_str(port.outbound_proxy));
        }
    }
    log_route_set(port, str());
}

namespace {

// A request of the peer opens or confirms the dialog of its From tag.
void learn_from_request(call_port& port, const sip_message& request)
{
    if (request.contact.empty())
        return;
    const str key = request.from.get_tag();
    call_port::route_entry& entry = port.route_sets[key];
    if (!entry.fixed) {
        entry.routes = request.record_route;
        entry.routes.push_back(request.contact.front());
    } else if (request.method == sip_names::invite) {
        // A re-INVITE may move the remote target (RFC 3261 12.2.2) but
        // never the route set.
        if (!entry.routes.empty())
            entry.routes.pop_back();
        entry.routes.push_back(request.contact.front());
    }
    entry.fixed = true;
    log_route_set(port, key);
}

// A response to the port's INVITE sets up the early dialog of its To tag;
// a 2xx confirms it (RFC 3261 12.1.2: Record-Route in reverse order).
void learn_from_response(call_port& port, const sip_message& response)
{
    if (response.status >= 300) {
        log_route_set(port, str());
        return;
    }
    const str key = response.to.get_tag();
    name_addr target;
    if (!response.contact.empty()) {
        target = response.contact.front();
    } else {
        auto it = port.route_sets.find(key);
        if (it == port.route_sets.end())
            it = port.route_sets.find(str());
        if (it == port.route_sets.end() || it->second.routes.empty())
            return;
        target = it->second.routes.back();
    }
    call_port::route_entry& entry = port.route_sets[key];
    if (!entry.fixed) {
        entry.routes.assign(response.record_route.rbegin(), response.record_route.rend());
        entry.routes.push_back(target);
        if (response.status >= 200)
            entry.fixed = true;
    }
    log_route_set(port, key);
}

}  // namespace

void learn_route_set(call_port& port, const sip_message& message)
{
    if (message.is_request)
        learn_from_request(port, message);
    else
        learn_from_response(port, message);
}
