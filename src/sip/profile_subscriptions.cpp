#include "sip/profile_subscriptions.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/ip_address.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "sip/send_events.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"

namespace {

never_destroyed<std::map<str, profile_subscription>> storage;

constexpr int64_t keep_ns = int64_t(30) * 1000000000;

void expire_callback(const str& mac)
{
    expire_profile_subscription(mac);
}

sip_uri placeholder_contact()
{
    sip_uri uri(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
    uri.set_param(str("transport"), str("{x-pre-trans}"));
    return uri;
}

void answer_subscribe(const profile_subscription& s)
{
    sip_message response = sip_message::make_response(200, str("Ok"), s.message);
    response.contact.clear();
    response.contact.push_back(name_addr(s.contact));
    response.destination = s.message.remote;
    keep_sent_sip_message(response);
    // Straight to the SUBSCRIBE's source, without a transaction: the phone
    // asking for its profile may not be reachable at its Contact yet.
    hooks::send_sip_packet(0, -1, s.message.connection, s.message.remote, response.encode(str("udp")),
                           s.message.cseq_method, 0, true);
}

}  // namespace

std::map<str, profile_subscription>& profile_subscriptions = storage.value;

void store_profile_subscription(const str& mac, const sip_message& subscribe, const str& event)
{
    profile_subscription& s = profile_subscriptions[mac];
    s.message = subscribe;
    s.expiry.callback(sip_timer_queue, keep_ns, callback_argument(expire_callback, mac));
    s.event = event;
    s.contact = placeholder_contact();
    s.answer_pending = !s.content_ready;
    if (s.content_ready)
        answer_subscribe(s);
}

void send_profile_notify(const str& mac, const str& url, bool use_contact_address)
{
    auto it = profile_subscriptions.find(mac);
    if (it == profile_subscriptions.end())
        return;
    profile_subscription& s = it->second;
    s.content_ready = true;
    if (s.answer_pending) {
        s.answer_pending = false;
        answer_subscribe(s);
    }
    if (s.message.contact.empty())
        return;
    sip_message notify = sip_message::make_request(str("NOTIFY"), s.message.to, s.message.from, s.message.call_id,
                                                   str("NOTIFY"));
    notify.cseq = 1;
    notify.contact.clear();
    notify.contact.push_back(name_addr(s.contact));
    notify.add_header(str("Subscription-State"), str("terminated;reason=timeout"));
    notify.add_header(str("Event"), s.event);
    notify.request_uri = s.message.contact.front().get_uri();
    notify.bodies.push_back(sip_body(url, str("application/url")));
    notify.via.clear();
    notify.via.push_back(format("SIP/2.0/UDP %s:%s;branch=%s", format_arg_str(str("{x-pre-adr}")),
                                format_arg_str(str("{x-pre-port}")), format_arg_str(make_branch(notify))));
    notify.connection = s.message.connection;
    notify.destination = s.message.remote;
    // A phone that asked from another port (or a multicast group's sender
    // port) listens where its Contact says; the phone script tells which.
    if (use_contact_address) {
        const sip_uri& listening = s.message.contact.front().get_uri();
        const str host = listening.get_host();
        const str port_text = listening.get_port();
        const int64_t port = port_text.is_empty() ? 5060 : port_text.to_int64();
        if (is_address_literal(host) && port >= 1 && port <= 65535)
            notify.destination = ip_address(parse_ip(host), int(port));
        else
            PBX_LOG(fac_sip, 5, "Profile URL for %s goes to the SUBSCRIBE's source: its Contact %s is no address",
                    format_arg_str(mac), format_arg_str(listening.get_host_port()));
    }
    keep_sent_sip_message(notify);
    // Sent once, not as a transaction (nothing waits for its answer).
    hooks::send_sip_packet(0, -1, notify.connection, notify.destination, notify.encode(str("udp")), str("NOTIFY"), 0,
                           true);
}

void expire_profile_subscription(const str& mac)
{
    profile_subscriptions.erase(mac);
}
