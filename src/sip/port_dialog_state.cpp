// The dialog of a call port as the control half steers it: the state code
// of the leg, the trunk binding, the port's Contact, the log of its route
// sets and the ring time limit. SIP timer thread, srv_run_mutex held.
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "media/port_reinvite.h"
#include "media/port_sdp.h"
#include "media/port_timeouts.h"
#include "media/rtp_destinations.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "core/str_constant.h"
#include "sip/port_sip_state.h"
#include "sip/srv_trunk.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/threads.h"

namespace {

const str unsupported_media_reason("Unsupported Media Type");

void log_empty_codec_list(const call_port& port)
{
    PBX_LOG_DOMAIN(fac_media, 5, port.log_domain, "Port %d: Available codec list is empty",
                   format_arg_int(port.index));
}

bool remote_sdp_has_formats(const call_port& port)
{
    for (const sdp_media& m : port.remote_sdp.media)
        if (!m.formats.empty())
            return true;
    return false;
}

// Step 5: the requests that waited for the first state code run as
// in-dialog requests. One of them may end the dialog (a BYE releases the
// port), after which the rest have no port left to run on.
void rerun_state_queue(call_port& port)
{
    request_queue queue;
    queue.swap(sip_state(port).state_queue);
    const int index = port.index;
    const str call_id = port.call_id;
    for (request_queue::holder& request : queue.holders()) {
        handle_held_request(index, request);
        if (port.index != index || port.call_id != call_id)
            return;
    }
}

// The port's SDP names its media ports, which the sending layer fills in:
// they must be bound before that SDP leaves. When no pair can be had the
// call is refused with 503 (RFC 3261 21.5.4) rather than answered with an
// SDP whose ports are placeholders, and the leg ends for the control half
// at the timer thread's next pass (the caller may still be working on the
// port). A port in proxy mode passes its peer's SDP on and needs none.
bool refused_without_media(call_port& port)
{
    if (port.proxy_mode || port.rtp_port != 0 || allocate_ports(port) != 0)
        return false;
    PBX_LOG_DOMAIN(fac_media, 2, port.log_domain, "Port %d: No RTP port pair could be had, refusing the call %s with 503",
                   format_arg_int(port.index), format_arg_str(port.call_id));
    port.state_code = 503;
    port.state_reason = str_constant<"Service Unavailable">();
    if (port.incoming)
        send_invite_response(port, port.state_code, port.state_reason);
    port.hangup_started = true;
    port.hangup_reason = str_constant<"forced_cleanup">();
    set_rtp_timeout(port, 0);
    return true;
}

}  // namespace

void set_state_code(call_port& port, int code, const str& reason)
{
    const int old = port.state_code;
    // The code with 1000 added counts as the code itself for the rules
    // below: a "1180" after a 200 must not take the leg back to ringing.
    const int effective = code > 1000 ? code - 1000 : code;
    if ((old >= 200 && effective < 200) || old >= 300)
        return;
    PBX_LOG_DOMAIN(fac_media, 8, port.log_domain, "Port %d: state code from %d to %d", format_arg_int(port.index),
                   format_arg_int(old), format_arg_int(code));
    if (code > 1000)
        port.completed_elsewhere = true;
    port.state_code = effective;
    port.state_reason = reason;
    if (!sip_state(port).state_queue.empty()) {
        const int index = port.index;
        rerun_state_queue(port);
        if (port.index != index)
            return;
    }
    if (port.state_code == old)
        return;
    if (port.state_code < 200) {
        if (!port.incoming) {
            if (refused_without_media(port))
                return;
            update_available_codecs(port);
            write_port_sdp(port);
            port.invite_time = monotonic_now();
            port.setup_answer_state = str_constant<"NR">();
            send_invite(port);
            return;
        }
        if (port.state_code > 100 && refused_without_media(port))
            return;
        send_provisional(port);
        if (!port.offer_codecs.empty() || !remote_sdp_has_formats(port))
            return;
        log_empty_codec_list(port);
        port.state_code = 415;
        port.state_reason = unsupported_media_reason;
    } else if (port.state_code < 300) {
        if (!port.incoming)
            return;
        if (refused_without_media(port))
            return;
        if (!port.offer_codecs.empty()) {
            connect_port(port);
            return;
        }
        log_empty_codec_list(port);
        port.state_code = 415;
        port.state_reason = unsupported_media_reason;
    }
    send_hangup(port, str_constant<"bye">());
}

void set_trunk(call_port& port, const str& trunk)
{
    port.trunk = trunk;
    if (trunk.is_empty()) {
        set_default_contact(port);
        port.invite_time_limit = srv_registry_cell(setting::max_ring_duration).to_int() + 32;
        port.rtp_port_begin = srv_registry_cell(setting::port_begin).to_unsigned();
        port.rtp_port_end = srv_registry_cell(setting::port_end).to_unsigned();
        port.detect_tones = false;
        port.detect_inband_dtmf = false;
        port.offer_rtcp_xr = true;
        port.srtp_mode = str();
        const bool symmetric = srv_registry_cell(setting::symmetrical_rtp).equals_nocase("true");
        if (symmetric != port.symmetric_rtp) {
            port.symmetric_rtp = symmetric;
            update_rtp_destination(port);
        }
        return;
    }
    if (trunk == "lo") {
        set_default_contact(port);
        return;
    }
    srv_run_mutex.must_own("set_trunk", 0);
    auto it = srvtrunks.find(trunk);
    if (it == srvtrunks.end())
        return;
    const srv_trunk& t = it->second;
    if (t.rfcrtp)
        port.symmetric_rtp = false;
    port.use_outbound_proxy = t.behind_nat;
    port.offer_rtcp_xr = t.rtcpxr;
    port.srtp_mode = t.use_sdes;
    port.rtp_port_begin = t.rtp_begin != 0 ? uint32_t(t.rtp_begin) : srv_registry_cell(setting::port_begin).to_unsigned();
    port.rtp_port_end = t.rtp_end != 0 ? uint32_t(t.rtp_end) : srv_registry_cell(setting::port_end).to_unsigned();
    port.detect_tones = t.analog;
    port.detect_inband_dtmf = t.dtmf;
    if (!t.contact_hdr.is_empty())
        port.contact.assign(t.contact_hdr);
    else
        set_default_contact(port);
}

namespace {

// The default contacts made last, for the connection texts they were made
// from: every port set up on one connection has the same one, and a port
// makes it at its reset (before its connection is known) and again when
// its trunk is set. Each also keeps the last user a port gave it and the
// URI that came of it: a port takes the user of its first message, which
// for the ports of one number is the same each call, and the next such
// port takes that URI instead of building and printing its own. Server
// half only (srv_run_mutex).
struct default_contact {
    bool made = false;
    str connection;
    sip_uri uri;  // printed when made: its copies share that text
    bool with_user_made = false;
    str user;
    sip_uri with_user;
};
struct default_contacts {
    default_contact slots[2];
    int next = 0;
};
never_destroyed<default_contacts> last_default_contacts;

}  // namespace

void set_default_contact(call_port& port)
{
    // The placeholders are filled with the address, port and transport of
    // the connection the message leaves on; "udp" needs no parameter.
    default_contacts& last = last_default_contacts.value;
    for (const default_contact& d : last.slots) {
        if (d.made && d.connection == port.contact_text) {
            port.contact = d.uri;
            return;
        }
    }
    default_contact& slot = last.slots[last.next];
    last.next = 1 - last.next;
    slot.made = false;
    slot.with_user_made = false;
    slot.uri = local_contact_uri(port.contact_text);
    slot.uri.text();
    // A copy of its own (appended, so the text's block is not pinned): the
    // memo does not keep another value's block.
    str own;
    own.append(port.contact_text);
    slot.connection = std::move(own);
    slot.made = true;
    port.contact = slot.uri;
}

namespace {

// The port's URI is still the default contact it was given: a copy views
// the very bytes of the kept URI's text until it changes and is printed
// again. (A URI read from the same text is another value: its parts may
// print otherwise.)
bool is_default_copy(const sip_uri& uri, const default_contact& d)
{
    const str& text = uri.text();
    const str& kept = d.uri.text();
    return text.length() == kept.length() && text.bytes() == kept.bytes();
}

// A copy with a block of its own: a user read from a received request
// views the packet's block, which the memo must not keep.
str own_copy(const str& text)
{
    str own;
    own.append(text);
    return own;
}

}  // namespace

void set_message_contact(call_port& port, sip_message& message, const str& user)
{
    default_contact* origin = nullptr;
    for (default_contact& d : last_default_contacts.value.slots)
        if (d.made && is_default_copy(port.contact, d))
            origin = &d;
    if (origin && origin->with_user_made && origin->user == user) {
        port.contact = origin->with_user;
    } else {
        port.contact.set_user(user);
        // Printed here, in the port's own URI, once while its user stays:
        // the copy each message takes then carries the text, and is not
        // printed again for every message the port sends.
        port.contact.text();
        if (origin) {
            origin->with_user_made = false;
            origin->user = own_copy(user);
            origin->with_user = port.contact;
            origin->with_user_made = true;
        }
    }
    message.contact.clear();
    if (message.method != sip_names::cancel)
        message.contact.emplace_back(port.contact);
}

namespace {

// The process-wide copy of log_sip_routing. It is read when first needed,
// while it is empty, and again after the setting changed.
str& routing_log_copy()
{
    static str copy;
    return copy;
}
bool routing_log_stale = true;

bool routing_log_on()
{
    str& copy = routing_log_copy();
    if (routing_log_stale || copy.is_empty()) {
        copy = srv_read_registry(setting::log_sip_routing);
        routing_log_stale = false;
    }
    return copy == "true";
}

}  // namespace

void mark_routing_log_stale()
{
    routing_log_stale = true;
}

str route_set_text(const call_port& port)
{
    str text;
    for (const auto& [tag, entry] : port.route_sets) {
        text += tag.is_empty() ? str_constant<"Route:">() : format("Route %s:", format_arg_str(tag));
        bool first = true;
        for (const name_addr& route : entry.routes) {
            if (!first)
                text += ',';
            first = false;
            text += ' ';
            text += route.get_text();
        }
        if (entry.fixed)
            text += str_constant<" (fixed)">();
        text += str("\r\n");
    }
    if (!port.outbound_proxy.is_empty())
        text += format("Outbound Proxy: %s\r\n", format_arg_str(port.outbound_proxy));
    return text;
}

void log_route_set(call_port& port, const str& tag)
{
    if (!routing_log_on())
        return;
    const int domain = port.log_domain;
    const bool global = is_log_enabled(fac_sip, 5);
    const bool local = domain > 0 && is_domain_log_enabled(fac_sip, 5, domain);
    if (!global && !local)
        return;
    const str head = tag.is_empty() ? format("Port %d: Route Set:", format_arg_int(port.index))
                                    : format("Port %d: Route Set (tag=%s):", format_arg_int(port.index),
                                             format_arg_str(tag));
    const str text = route_set_text(port);
    if (global)
        log_add_message_global(fac_sip, 5, domain, head, text);
    if (local)
        log_add_message_domain(fac_sip, 5, domain, head, text);
}

void ring_timeout(int index)
{
    call_port* port = get_call_port(index);
    if (!port || port->is_free())
        return;
    send_hangup(*port, str_constant<"timeout">());
}
