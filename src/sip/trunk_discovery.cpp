// Trunk address discovery: which network addresses belong to a trunk.
//
// A trunk with explicit addresses (aadr) has them resolved into
// inbound_addresses; a trunk without them has its outbound proxy resolved
// into trusted_addresses. The resolving rides on the transaction layer: a
// "DISCOVER" request is routed like any request but never transmitted, and
// the layer calls back add_to_trusted / add_to_inbound for every target and
// finish_trusted_address at the end (sip/routing.cpp). What a running
// discovery gathers stays in the pending sets; the published sets, which
// trunk identification compares senders with, change only at the end.
//
// SIP timer thread only, srv_run_mutex held throughout.
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/ip_address.h"
#include "net/sip/host_port.h"
#include "sip/message.h"
#include "sip/srv_trunk.h"
#include "sip/transaction.h"
#include "sip/trunk_links.h"
#include "sip/trunk_registration.h"
#include "system/threads.h"

int64_t trunk_discovers_sent = 0;

namespace {

srv_trunk* find_record(const str& id)
{
    auto it = srvtrunks.find(id);
    return it == srvtrunks.end() ? nullptr : &it->second;
}

// "192.0.2.1", "192.0.2.1:5060", "[2001:db8::1]:5060" or a bare IPv6
// address into bytes and port; false when the host is no address literal.
bool read_entry_address(const str& text, ip_address& out)
{
    str host = text;
    str port;
    if (text.at(0) == '[') {
        const int close = text.find_char(']');
        if (close < 0)
            return false;
        host = text.substr(1, close - 1);
        if (text.at(close + 1) == ':')
            port = text.substr_from(close + 2);
    } else {
        const int colon = text.find_char(':');
        // More than one colon without brackets: an IPv6 address alone.
        if (colon >= 0 && text.substr_from(colon + 1).find_char(':') < 0) {
            host = text.left(colon);
            port = text.substr_from(colon + 1);
        }
    }
    if (!is_address_literal(host))
        return false;
    if (!port.is_empty() && (!port.is_digits() || port.length() > 5 || port.to_int() > 65535))
        return false;
    out = ip_address(parse_ip(host), port.is_empty() ? 0 : port.to_int());
    return true;
}

str comment_of(const srv_trunk& t)
{
    return format("Trunk %s", format_arg_str(t.name));
}

void report_inbound(const srv_trunk& t)
{
    for (const str& entry : t.inbound_addresses) {
        ip_address address;
        if (!read_entry_address(entry, address)) {
            PBX_LOG_DOMAIN(fac_trunk, 3, t.domain_id, "Trunk %s: address %s is not an IP address",
                           format_arg_str(t.key), format_arg_str(entry));
            continue;
        }
        // An explicit address is trusted whole, over UDP and TCP alike.
        address.port = 0;
        hooks::trusted_address(address, 1, 0, comment_of(t));
        hooks::trusted_address(address, 2, 0, comment_of(t));
    }
}

void report_trusted(const srv_trunk& t)
{
    for (const str& entry : t.trusted_addresses) {
        const int colon = entry.find_char(':');
        ip_address address;
        if (colon < 0 || !read_entry_address(entry.substr_from(colon + 1), address)) {
            PBX_LOG_DOMAIN(fac_trunk, 3, t.domain_id, "Trunk %s: address %s is not an IP address",
                           format_arg_str(t.key), format_arg_str(entry));
            continue;
        }
        hooks::trusted_address(address, entry.left(colon) == "udp" ? 1 : 2, 0, comment_of(t));
    }
}

str joined(const std::set<str>& texts)
{
    str out;
    for (const str& t : texts) {
        if (!out.is_empty())
            out.append_char(' ');
        out.append(t);
    }
    return out;
}

}  // namespace

void send_trunk_discover(srv_trunk& t)
{
    t.init_dialog();
    t.pending_trusted.clear();
    t.pending_inbound.clear();
    if (t.outbound_proxy.is_empty() && t.aadr.is_empty()) {
        PBX_LOG_DOMAIN(fac_trunk, 8, t.domain_id, "Trunk %s: no need to send discover message",
                       format_arg_str(t.key));
        finish_trusted_address(t.key);
        return;
    }
    // RFC 3261 8.1.1.3: the anonymous URI, as the request names nobody.
    const name_addr anonymous(str("<sip:anonymous@anonymous.invalid>"));
    sip_message request = sip_message::make_request(sip_names::discover, anonymous, anonymous, t.reg_call_id,
                                                    sip_names::discover);
    request.outbound_proxy = t.outbound_proxy;
    request.request_uri = sip_uri(str("sip"), str(), get_host_part(t.reg_registrar), get_port_part(t.reg_registrar));
    request.trunk_name = t.key;
    for (int i = 0;; i++) {
        const str entry = t.aadr.word(i, str(" "));
        if (entry.is_empty())
            break;
        request.route_steps.append(format("discover %s\r\n", format_arg_str(entry)));
    }
    t.state = reg_discovering;
    PBX_LOG_DOMAIN(fac_trunk, 8, t.domain_id, "Trunk %s: sending discover message for %s", format_arg_str(t.key),
                   format_arg_str(t.reg_registrar));
    trunk_discovers_sent++;
    send_packet(request);
}

int trunk_sip_port(const str& trunk)
{
    const srv_trunk* t = find_record(trunk);
    return t ? t->sip_port : 0;
}

bool set_trunk_state(const str& trunk, int state)
{
    srv_trunk* t = find_record(trunk);
    if (!t)
        return false;
    t->state = state;
    return true;
}

void add_to_trusted(const str& trunk, const sip_transport& transport, const ip_address& address)
{
    srv_run_mutex.must_own("add_to_trusted", 1);
    if (srv_trunk* t = find_record(trunk))
        t->pending_trusted.insert(address.to_transport_string(transport));
}

void add_to_inbound(const str& trunk, const str& address)
{
    srv_run_mutex.must_own("add_to_inbound", 1);
    if (srv_trunk* t = find_record(trunk))
        t->pending_inbound.insert(address);
}

void finish_trusted_address(const str& trunk)
{
    srv_run_mutex.must_own("finish_trusted_address", 1);
    srv_trunk* found = find_record(trunk);
    if (!found)
        return;
    srv_trunk& t = *found;
    t.trusted_addresses = t.pending_trusted;
    t.inbound_addresses = t.pending_inbound;
    report_inbound(t);
    report_trusted(t);
    // The next successful registration answer learns the flow again, from
    // an address that is now known to belong to the trunk.
    if (t.flow_transport.is_set()) {
        t.flow_transport = sip_transport();
        t.flow_address.clear();
        t.flow_connection.clear();
    }
    const std::set<str>& published = t.aadr.is_empty() ? t.trusted_addresses : t.inbound_addresses;
    hooks::trunk_status(t.key, str(), str(), str(), published);
    const str text = joined(published);
    if (!text.is_empty())
        PBX_LOG_DOMAIN(fac_trunk, 8, t.domain_id, "Trunk %s (%s) is associated with the following addresses: %s",
                       format_arg_str(t.key), format_arg_str(t.name), format_arg_str(text));
    if (!t.reg_account.is_empty())
        t.send_registration();
}
