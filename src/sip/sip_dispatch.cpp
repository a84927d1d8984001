// The server half's decisions on received requests and responses.
#include <ctime>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "core/str_constant.h"
#include "crypto/hash.h"
#include "crypto/siphash.h"
#include "core/codec.h"
#include "core/hooks.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/call_port_alloc.h"
#include "media/codec_table.h"
#include "media/ice_restart.h"
#include "sip/constants.h"
#include "sip/message_senders.h"
#include "sip/port_dialog.h"
#include "sip/profile_subscriptions.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "system/rtp_load.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/threads.h"

namespace {

// Seconds a refused caller is asked to wait before it tries again.
constexpr const char* load_retry_after = "5";
constexpr int64_t cpu_mail_interval_ns = int64_t(3600) * 1000000000;

// To tags are a keyed hash of the request, so that a retransmission gets
// the same tag while nobody outside can predict one. SipHash: every
// REGISTER and new request gets one, and its 40 bits need no more.
const siphash_key& tag_key()
{
    static const siphash_key key = [] {
        uint8_t bytes[16];
        random_fill(bytes, sizeof bytes);
        return siphash_key_from_bytes(bytes);
    }();
    return key;
}

// Ten lowercase hexadecimal digits of the keyed hash.
str keyed_tag(const str& text)
{
    static const char digits[] = "0123456789abcdef";
    const uint64_t value = siphash24(tag_key(), text);
    char tag[10];
    for (int i = 0; i < 10; i++)
        tag[i] = digits[(value >> (60 - 4 * i)) & 15];
    return str(tag, int(sizeof tag));
}

// What a REGISTER's To tag is keyed on: "<Request-URI> <Call-ID> <CSeq>",
// put together in one block.
str register_tag_text(const sip_message& request)
{
    const str uri = request.request_uri.to_text();
    const str cseq(int(request.cseq), 0);
    str text;
    text.reserve(uri.length() + request.call_id.length() + cseq.length() + 2);
    text.append(uri);
    text.append_char(' ');
    text.append(request.call_id);
    text.append_char(' ');
    text.append(cseq);
    return text;
}

struct rate_window {
    time_ns stamps[256];
    int tail = 0;
    int head = 0;
};

time_ns (*invite_rate_clock)() = monotonic_now;

rate_window& invites()
{
    static rate_window window;
    return window;
}

time_ns last_cpu_mail;
bool cpu_mail_sent = false;

void answer(const sip_message& request, int status, const str& reason)
{
    send_packet(sip_message::make_response(status, reason, request));
}

// The load refusals: 503 tells trunks and proxies to try elsewhere or later.
void refuse_for_load(const sip_message& request)
{
    sip_message response = sip_message::make_response(503, str("Service Unavailable"), request);
    response.add_header(str("Retry-After"), str(load_retry_after));
    send_packet(response);
}

// RFC 3261 16.3: a request that would travel on with no hops left is
// answered 483 here. New calls and MESSAGEs travel on; everything else ends
// at this user agent.
bool refused_as_forwarded(const sip_message& request)
{
    if (request.max_forwards > 0)
        return false;
    answer(request, 483, str("Too Many Hops"));
    return true;
}

// A packet this host sent to itself over the loopback device.
bool is_loopback_packet(const sip_message& request)
{
    return request.remote.ip == str("\x7f\x00\x00\x01", 4) && request.transport.is_udp() &&
           !request.remote.differs(request.local);
}

const sdp_record* first_sdp(const sip_message& message)
{
    for (const sip_body& body : message.bodies)
        if (!body.sdp.empty())
            return &body.sdp.front();
    return nullptr;
}

// A request's ICE credentials replace the port's only as a pair and only
// when they changed; a browser leg then restarts its media path.
void update_ice_credentials(call_port& port, const str& remote_ufrag, const str& remote_pwd, const str& local_ufrag,
                            const str& local_pwd)
{
    if (remote_ufrag.is_empty() || remote_pwd.is_empty())
        return;
    if (remote_ufrag == port.remote_ice_ufrag && remote_pwd == port.remote_ice_pwd)
        return;
    port.remote_ice_ufrag = remote_ufrag;
    port.remote_ice_pwd = remote_pwd;
    port.local_ice_ufrag = local_ufrag;
    port.local_ice_pwd = local_pwd;
    if (port.webrtc)
        reset_for_ice_restart(port.index);
}

void take_request_ice(call_port& port, const sip_message& request)
{
    const sdp_record* sdp = first_sdp(request);
    if (!sdp)
        return;
    const str local_ufrag = request.get_header(sip_text::header_local_ice_ufrag, empty_str);
    const str local_pwd = request.get_header(sip_text::header_local_ice_pwd, empty_str);
    for (const sdp_media& media : sdp->media)
        update_ice_credentials(port, media.attribute(sip_text::attribute_ice_ufrag),
                               media.attribute(sip_text::attribute_ice_pwd), local_ufrag, local_pwd);
    if (port.local_ice_pwd.is_empty())
        update_ice_credentials(port, sdp->attribute(sip_text::attribute_ice_ufrag),
                               sdp->attribute(sip_text::attribute_ice_pwd), local_ufrag, local_pwd);
}

void dispatch_without_port(sip_message& request)
{
    const str& method = request.method;
    if (method == sip_names::ack)
        return;
    // No dialog or transaction of that Call-ID, whatever else shares it (a
    // registration's Call-ID included): RFC 3261 sections 9.2 and 15.1.2.
    if (method == sip_names::bye || method == sip_names::cancel) {
        answer(request, 481, str("Call/Transaction Does Not Exist"));
        return;
    }
    if (srv_registration_exists(request.call_id)) {
        answer(request, 500, str("Not Implemented"));
        return;
    }
    if (method == sip_names::notify) {
        answer(request, 404, str("Not Available"));
        return;
    }
    if (method == sip_names::message) {
        const str trunk = find_trunk(request, false);
        if (!trunk.is_empty()) {
            srv_run_mutex.must_own("travel_forward", 2);
            if (trunk_check_request_auth(trunk, request))
                return;
        }
        // Passed on only from a proven sender: a trunk (known by its address
        // or through its credentials), an authenticated registration of the
        // source, or the password of the From's account; anybody else is
        // challenged. The sender of a phone's message is its registration's
        // address-of-record: the From only picks among the registrations
        // behind one address. One that answered the challenge is the From's
        // account, whose credentials it proved.
        const srv_registration* sender = find_sender_registration(request);
        if (trunk.is_empty() && !is_trunk_by_address(request) && !sender && authenticate_message_sender(request))
            return;
        if (!request.transport_authenticated && request.content_type.word(0, " ") == "x-pbx-config") {
            answer(request, 403, str("Authentication Required"));
            return;
        }
        // The control half passes the message on to the receiver's phones.
        if (refused_as_forwarded(request))
            return;
        str body;
        if (!request.bodies.empty() && !request.bodies.front().texts.empty())
            body = request.bodies.front().texts.front();
        hooks::message_received(sender ? sender->from.to_text() : request.from.to_text(),
                                request.to.to_text(), request.content_type, body,
                                request.get_header(str("Subject"), str("s")), sender ? sender->call_id : str());
        answer(request, 200, str("Ok"));
        return;
    }
    if (method == sip_names::options) {
        const str key = request.remote.to_transport_string(request.transport);
        if (srv_registry_cell(setting::out_of_dialog_options) == "true" || srv_registration_address_known(key) ||
            !find_trunk(request, false).is_empty()) {
            sip_message response = sip_message::make_response(200, str("Ok"), request);
            response.add_header(str("Allow"), str("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"));
            send_packet(response);
        }
        return;
    }
    answer(request, 501, str("Not Supported"));
}

}  // namespace

void set_invite_rate_clock(time_ns (*clock)())
{
    invite_rate_clock = clock ? clock : monotonic_now;
}

void reset_invite_rate_window()
{
    invites().tail = 0;
    invites().head = 0;
    cpu_mail_sent = false;
}

str via_param(const str& via, const str& name)
{
    const int semicolon = via.find_char(';');
    if (semicolon < 0)
        return str();
    return get_list_param(via.substr_from(semicolon + 1), name, ';');
}

namespace {

// The branch's digest: the Call-ID, a blank, the top Via's branch and a
// blank when it has one, the CSeq number and the method, fed to the hash
// where each lies rather than put together in one text first.
void branch_digest(const sip_message& message, uint8_t out[16])
{
    md5_context hash;
    hash.update(message.call_id);
    hash.update_bytes(" ", 1);
    if (!message.via.empty()) {
        const str branch = via_param(message.via.front(), str_constant<"branch">());
        if (!branch.is_empty()) {
            hash.update(branch);
            hash.update_bytes(" ", 1);
        }
    }
    // The number in decimal, written from its end.
    char digits[10];
    int at = int(sizeof digits);
    uint32_t cseq = message.cseq;
    do {
        digits[--at] = char('0' + cseq % 10);
        cseq /= 10;
    } while (cseq != 0);
    hash.update_bytes(digits + at, sizeof digits - size_t(at));
    hash.update(message.invite_transaction ? sip_names::invite : message.method);
    hash.final_bytes(out);
}

}  // namespace

str make_branch(const sip_message& message)
{
    return make_branch(str(), message);
}

str make_branch(const str& prefix, const sip_message& message)
{
    uint8_t digest[16];
    branch_digest(message, digest);
    static constexpr char hex_digits[] = "0123456789abcdef";
    char hex[32];
    for (int i = 0; i < 16; i++) {
        hex[2 * i] = hex_digits[digest[i] >> 4];
        hex[2 * i + 1] = hex_digits[digest[i] & 15];
    }
    str text;
    text.reserve(prefix.length() + 32);
    text.append(prefix);
    text.append_bytes(hex, 32);
    return text;
}

void tag_request(sip_message& request)
{
    request.to.set_tag(keyed_tag(request.request_uri.to_text() + " " + request.call_id));
}

bool invite_rate_exceeded()
{
    const int limit = srv_registry_cell(setting::max_udp_invite).to_int();
    if (limit <= 0)
        return false;
    rate_window& w = invites();
    const time_ns now = invite_rate_clock();
    while (w.tail != w.head && ns_diff_ms(now, w.stamps[w.tail]) >= 1000)
        w.tail = (w.tail + 1) % 256;
    int count = w.head - w.tail;
    if (count < 0)
        count += 256;
    if (count > 253 || count > limit)
        return true;
    w.stamps[w.head] = now;
    w.head = (w.head + 1) % 256;
    return false;
}

bool cpu_limit_exceeded(const str& from, const str& to)
{
    const str text = srv_read_registry(setting::performance_limit);
    if (text.is_empty())
        return false;
    const int limit = text.to_int();
    const int load = rtp_thread_load();
    if (limit <= 0 || limit > 99 || load <= limit)
        return false;
    PBX_LOG(fac_general, 2, "CPU usage %d exceeded limit %d, rejecting incoming call", format_arg_int(load),
            format_arg_int(limit));
    // One mail an hour: an overloaded system refuses many calls.
    const time_ns now = monotonic_now();
    if (!cpu_mail_sent || ns_diff(now, last_cpu_mail) >= cpu_mail_interval_ns) {
        cpu_mail_sent = true;
        last_cpu_mail = now;
        hooks::admin_email(0, str("email_cpu_limit"), str("CPU Limit"),
                           format("CPU meter shows %d, which is over the threshold of %d. Therefore, a new call "
                                  "from %s to %s has been rejected. There are currently %d call legs on the system.",
                                  format_arg_int(load), format_arg_int(limit), format_arg_str(from),
                                  format_arg_str(to), format_arg_int(int(call_port_map.size()))),
                           str());
    }
    return true;
}

namespace {

// Step 3 of the dispatch for an INVITE without To tag: an INVITE that one
// of our own outgoing ports sent and that has come back is a loop; one that
// belongs to a port we answered gets that port's tag. Returns false when
// the INVITE was refused.
bool tag_new_invite(sip_message& request, str& trunk_name)
{
    const str from_tag = request.from.get_tag();
    const int own = find_port(request.call_id, from_tag, str(), true);
    if (own < 0) {
        const int existing = find_port(request.call_id, str(), from_tag, false);
        if (existing >= 0) {
            call_port* port = get_call_port(existing);
            PBX_LOG_DOMAIN(fac_sip, 8, port->log_domain, "Tagging request with existing tag");
            request.to.set_tag(port->local_party.get_tag());
            request.port = existing;
            srv_log_sip_rx_domain(request, port->log_domain, existing);
        }
    } else {
        if (srv_registry_cell(setting::loop_detection) != "false") {
            if (!is_loopback_packet(request)) {
                PBX_LOG(fac_trunk, 9, "Reject loop packet");
                tag_request(request);
                request.port = own;
                answer(request, 482, str("Loop Detected"));
                return false;
            }
            PBX_LOG(fac_trunk, 9, "Accepting packet from loopback device");
        }
        request.port = -1;
        const auto [first, last] = call_port_map.equal_range(request.call_id);
        for (auto it = first; it != last && request.port < 0; ++it) {
            const call_port* port = get_call_port(it->second);
            if (port) {
                PBX_LOG(fac_trunk, 8, "Call-ID=%s local=%s remote=%s", format_arg_str(request.call_id),
                        format_arg_str(port->local_party.get_tag()), format_arg_str(port->remote_party.get_tag()));
                if (port->remote_party.get_tag() == from_tag)
                    request.port = it->second;
            }
        }
        trunk_name = find_trunk(request, false);
        if (trunk_name.is_empty()) {
            PBX_LOG(fac_trunk, 8, "Use loopback trunk for domain %s", format_arg_str(request.request_uri.get_host()));
            trunk_name = "lo";
        }
    }
    if (request.port < 0) {
        tag_request(request);
        PBX_LOG(fac_trunk, 8, "Tag Call-ID=%s local=%s remote=%s", format_arg_str(request.call_id),
                format_arg_str(request.to.get_tag()), format_arg_str(from_tag));
    }
    return true;
}

// Step 5: a new INVITE takes a port, or is refused. False when refused.
bool take_port_for_invite(sip_message& request, bool to_tag_was_empty, str& trunk_name)
{
    if (request.contact.empty()) {
        answer(request, 400, str("Bad Request"));
        return false;
    }
    if (refused_as_forwarded(request))
        return false;
    // The window guards against floods from unknown sources: a registered
    // phone's address and port or a trunk's address is neither counted in
    // it nor refused by it, so a flood cannot shut out the known parties.
    const bool known_source = srv_registration_answered_at(request) || is_trunk_by_address(request);
    if (!known_source && invite_rate_exceeded()) {
        PBX_LOG(fac_sip, 3, "DoS protection: Not accepting more calls");
        refuse_for_load(request);
        return false;
    }
    if (cpu_limit_exceeded(request.from.get_text(), request.to.get_text())) {
        PBX_LOG(fac_sip, 3, "CPU limit: Not accepting more calls");
        refuse_for_load(request);
        return false;
    }
    if (!to_tag_was_empty) {
        answer(request, 481, str("Call/Transaction Does Not Exist"));
        return false;
    }
    const int index = allocate_call_port(request.call_id, request.to.get_tag());
    call_port* port = get_call_port(index);
    if (!port) {
        PBX_LOG(fac_sip, 3, "No call ports: Not accepting more calls");
        refuse_for_load(request);
        return false;
    }
    request.port = index;
    init_codec_preference();
    setup_call_port(*port, request.call_id);
    port->remote_party = request.from;
    port->local_party = request.to;
    learn_route_set(*port, request);
    port->incoming = true;
    if (trunk_name.is_empty())
        trunk_name = find_trunk(request, false);
    set_trunk(index, trunk_name);
    port->contact_text = request.connection;
    if (request.transport.is_udp() && !request.received.is_empty()) {
        port->outbound_proxy = "sip:" + request.remote.to_string() + ";transport=udp";
        port->use_outbound_proxy = true;
        PBX_LOG_DOMAIN(fac_sip, 8, port->log_domain,
                       "Using outbound proxy %s because UDP packet source did not match the via header",
                       format_arg_str(port->outbound_proxy));
    }
    return true;
}

// Step 6: the request goes to its call port; a BYE, or the ACK of a
// refused call, ends the dialog.
void dispatch_to_port(sip_message& request)
{
    call_port* port = get_call_port(request.port);
    if (!port)
        return;
    port->trying_sent = false;
    if (request.to.get_tag().is_empty())
        request.to.set_tag(port->local_party.get_tag());
    if (request.webrtc)
        port->webrtc = true;
    // Only a trunk known by its address may switch a port to proxy mode.
    if (request.get_header(sip_text::header_proxy_mode, empty_str) == "true" && is_trunk_by_address(request))
        port->proxy_mode = true;
    take_request_ice(*port, request);
    const int index = request.port;
    // Read before: a request that has to wait is taken into the port's queue.
    const bool bye = request.method == sip_names::bye;
    const bool ack = request.method == sip_names::ack;
    port->bye_hangup_report.clear();
    handle_port_request(index, request, false);
    if (bye || (ack && port->state_code > 299)) {
        // The port's own BYE handling, when it ran, has just printed the
        // report of this very state.
        const str report = port->bye_hangup_report.is_empty() ? vq_session_report(index) : port->bye_hangup_report;
        port->bye_hangup_report.clear();
        hooks::port_hangup(index, str("reject"), report);
        erase_call_port(index);
    }
}

}  // namespace

void travel_forward(sip_message& request)
{
    if (request.via.empty())
        return;
    authenticate_by_transport(request);
    const bool to_tag_was_empty = request.to.get_tag().is_empty();
    const str& method = request.method;
    str trunk_name;
    if (to_tag_was_empty) {
        if (method == sip_names::cancel) {
            if (const call_port* port = get_call_port(request.port)) {
                if (!port->local_party.get_tag().is_empty())
                    request.to.set_tag(port->local_party.get_tag());
            }
        } else if (method == sip_names::invite) {
            if (!tag_new_invite(request, trunk_name))
                return;
        } else if (method == sip_names::register_) {
            request.to.set_tag(keyed_tag(register_tag_text(request)));
        } else if (method == sip_names::subscribe || method == sip_names::publish || method == sip_names::options) {
            tag_request(request);
        }
    }
    if (method == sip_names::register_ || method == sip_names::subscribe) {
        static const str name_event("Event");
        static const str compact_event("o");
        const str event = request.get_header(name_event, compact_event);
        const str package = event.field(0, ';').trim(whitespace_str);
        const str user = package.equals_nocase("ua-profile") ? request.request_uri.get_user_or_number() : str();
        if (user.length() > 11) {
            const str mac = user.right(12).to_upper();
            announce_profile_subscription(ip_to_string(request.remote.ip, true), mac,
                                          get_list_param(event, str("vendor"), ';'),
                                          get_list_param(event, str("model"), ';'),
                                          get_list_param(event, str("version"), ';'));
            store_profile_subscription(mac, request, event);
            return;
        }
        dispatch_registration(request, to_tag_was_empty);
        return;
    }
    if (request.port < 0 && method == sip_names::invite && !take_port_for_invite(request, to_tag_was_empty, trunk_name))
        return;
    if (request.port >= 0 && request.port < 1024) {
        dispatch_to_port(request);
        return;
    }
    dispatch_without_port(request);
}
