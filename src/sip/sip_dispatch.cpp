// The server half's decisions on received requests and responses.
#include <ctime>

#include "core/clock.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "crypto/hash.h"
#include "crypto/hmac.h"
#include "core/codec.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "server/settings.h"
#include "server/srv_threads.h"
#include "server/system_notices.h"
#include "sip/profile_subscriptions.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

// Seconds a refused caller is asked to wait before it tries again.
constexpr const char* load_retry_after = "5";
constexpr int64_t cpu_mail_interval_ns = int64_t(3600) * 1000000000;

// To tags are a keyed hash of the request, so that a retransmission gets
// the same tag while nobody outside can predict one.
const str& tag_secret()
{
    static const str secret = [] {
        unsigned char bytes[32];
        random_fill(bytes, sizeof bytes);
        return str(bytes, int(sizeof bytes));
    }();
    return secret;
}

str keyed_tag(const str& text)
{
    return hex_encode(hmac_sha256(tag_secret(), text), false).left(10);
}

struct rate_window {
    time_ns stamps[256];
    int tail = 0;
    int head = 0;
};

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

void dispatch_without_port(sip_message& request)
{
    const str& method = request.method;
    if (method == sip_names::ack)
        return;
    if (srv_registration_exists(request.call_id)) {
        answer(request, 500, str("Not Implemented"));
        return;
    }
    if (method == sip_names::notify) {
        answer(request, 404, str("Not Available"));
        return;
    }
    if (method == sip_names::message) {
        // Passed on only from a proven sender: a trunk known by its address
        // or the registration of the From address; anybody else is
        // challenged by the registrar like any other request.
        const bool trunk = is_trunk_by_address(request);
        const str aor = srv_registration_aor_of(request);
        const bool registered = !aor.is_empty() && aor.equals_nocase(request.from.get_uri().to_text());
        if (!trunk && !registered) {
            challenge_request(request);
            return;
        }
        if (!request.transport_authenticated && request.content_type.word(0, " ") == "x-pbx-config") {
            answer(request, 403, str("Authentication Required"));
            return;
        }
        sip_message response = sip_message::make_response(200, str("Ok"), request);
        send_packet(response);
        return;
    }
    if (method == sip_names::options) {
        const str key = request.remote.to_transport_string(request.transport);
        if (srv_read_registry(setting::out_of_dialog_options) == "true" || srv_registration_address_known(key) ||
            !find_trunk(request, false).is_empty()) {
            sip_message response = sip_message::make_response(200, str("Ok"), request);
            response.add_header(str("Allow"), str("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"));
            send_packet(response);
        }
        return;
    }
    if (method == sip_names::bye || method == sip_names::cancel) {
        answer(request, 481, str("Call/Transaction Does Not Exist"));
        return;
    }
    answer(request, 501, str("Not Supported"));
}

}  // namespace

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

str make_branch(const sip_message& message)
{
    str text = message.call_id + " ";
    if (!message.via.empty()) {
        const str branch = via_param(message.via.front(), str("branch"));
        if (!branch.is_empty())
            text += branch + " ";
    }
    text += str(int64_t(message.cseq), 0);
    text += message.invite_transaction ? sip_names::invite : message.method;
    return md5_hex(text);
}

void tag_request(sip_message& request)
{
    request.to.set_tag(keyed_tag(request.request_uri.to_text() + " " + request.call_id));
}

bool invite_rate_exceeded()
{
    const int limit = srv_read_registry(setting::max_udp_invite).to_int();
    if (limit <= 0)
        return false;
    rate_window& w = invites();
    const time_ns now = monotonic_now();
    while (w.tail != w.head && ns_diff(now, w.stamps[w.tail]) / 1000000 >= 1000)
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
        out_admin_email(0, str("email_cpu_limit"), str("CPU Limit"),
                        format("CPU meter shows %d, which is over the threshold of %d. Therefore, a new call from %s "
                               "to %s has been rejected. There are currently %d call legs on the system.",
                               format_arg_int(load), format_arg_int(limit), format_arg_str(from),
                               format_arg_str(to), format_arg_int(int(call_port_map.size()))),
                        str());
    }
    return true;
}

void travel_forward(sip_message& request)
{
    if (request.via.empty())
        return;
    authenticate_by_transport(request);
    const bool to_tag_was_empty = request.to.get_tag().is_empty();
    const str& method = request.method;
    if (to_tag_was_empty) {
        if (method == sip_names::invite) {
            if (request.port < 0)
                tag_request(request);
        } else if (method == sip_names::register_) {
            request.to.set_tag(keyed_tag(format("%s %s %d", format_arg_str(request.request_uri.to_text()),
                                                format_arg_str(request.call_id),
                                                format_arg_int(int(request.cseq)))));
        } else if (method == sip_names::subscribe || method == sip_names::publish || method == sip_names::options) {
            tag_request(request);
        }
    }
    if (method == sip_names::register_ || method == sip_names::subscribe) {
        const str event = request.get_header(str("Event"), str("o"));
        const str package = event.field(0, ';').trim(" \t\r\n").to_lower();
        const str user = request.request_uri.get_user_or_number();
        if (package == "ua-profile" && user.length() > 11) {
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
    if (request.port < 0 && method == sip_names::invite) {
        if (request.contact.empty()) {
            answer(request, 400, str("Bad Request"));
            return;
        }
        if (invite_rate_exceeded()) {
            PBX_LOG(fac_sip, 3, "DoS protection: Not accepting more calls");
            refuse_for_load(request);
            return;
        }
        if (cpu_limit_exceeded(request.from.get_text(), request.to.get_text())) {
            PBX_LOG(fac_sip, 3, "CPU limit: Not accepting more calls");
            refuse_for_load(request);
            return;
        }
        if (!to_tag_was_empty) {
            answer(request, 481, str("Call/Transaction Does Not Exist"));
            return;
        }
        const int port = allocate_call_port(request.call_id, request.to.get_tag());
        if (port < 0 || port > 1023) {
            PBX_LOG(fac_sip, 3, "No call ports: Not accepting more calls");
            refuse_for_load(request);
            return;
        }
        request.port = port;
    }
    if (request.port >= 0 && request.port < 1024) {
        call_port* port = get_call_port(request.port);
        // Only a trunk known by its address may switch a port to proxy mode.
        if (port && request.header_text(str("Proxy-Mode")) == "true" && is_trunk_by_address(request))
            port->proxy_mode = true;
        handle_port_request(request.port, request);
        if (method == sip_names::bye) {
            erase_call_port(request.port);
        }
        return;
    }
    dispatch_without_port(request);
}

void travel_backward(sip_message& response)
{
    if (response.via.empty() || response.status == 100)
        return;
    if (response.port < 0 || response.port > 1023)
        return;
    call_port* port = get_call_port(response.port);
    if (!port || port->is_free())
        return;
    if (response.header_text(str("Proxy-Mode")) == "true" && is_trunk_by_address(response))
        port->proxy_mode = true;
    handle_port_response(response.port, response);
    if (response.cseq_method == sip_names::bye && response.status > 199) {
        PBX_LOG(fac_sip, 5, "BYE Response: Terminate %s", format_arg_str(response.call_id));
        erase_call_port(response.port);
    }
}
