#include "sip/trunk_registration.h"

#include <memory>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/never_destroyed.h"
#include "core/random.h"
#include "core/text_util.h"
#include "sip/cseq_table.h"
#include "sip/digest_answer.h"
#include "net/sip/host_port.h"
#include "sip/message.h"
#include "sip/sip_client_table.h"
#include "net/sip/text_helpers.h"
#include "sip/srv_trunk.h"
#include "sip/transaction.h"
#include "sip/trunk_line.h"
#include "sip/trunk_links.h"
#include "sip/user_agent_text.h"
#include "system/threads.h"

namespace {

never_destroyed<std::map<str, str>> line_index_storage;
never_destroyed<std::map<str, str>> callid_index_storage;

constexpr int retry_seconds = 60;
constexpr int options_interval = 60;
// The longest a request waits for its final answer: the transaction's own
// time-out (64 T1) and some room. A REGISTER whose answer never came is no
// longer taken to be under way after it.
constexpr int64_t answer_wait_ns = 40 * int64_t(1000000000);

// A number of seconds from a header or parameter: an optional minus sign
// and at most nine digits. Anything else (empty, text, too large to be a
// sensible interval) reads 0, which no caller takes for a usable interval.
int32_t seconds_of(const str& text)
{
    const str t = text.trim(str(" \t"));
    int i = 0;
    bool negative = false;
    if (i < t.length() && t.at(i) == '-') {
        negative = true;
        i++;
    }
    if (i == t.length() || t.length() - i > 9)
        return 0;
    int32_t value = 0;
    for (; i < t.length(); i++) {
        const unsigned char c = t.at(i);
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// The granted interval of a 2xx to a REGISTER.
int32_t granted_interval(const srv_trunk& trunk, const sip_message& response)
{
    const std::vector<name_addr>& bindings = response.contact;
    if (bindings.empty())
        return 0;
    if (bindings.size() == 1) {
        const str expires = bindings.front().get_param(str("expires"));
        return seconds_of(expires.is_empty() ? response.expires : expires);
    }
    if (!trunk.line.is_empty())
        for (const name_addr& binding : bindings)
            if (binding.get_uri().get_param(str("line")).equals_nocase(trunk.line))
                return seconds_of(binding.get_param(str("expires")));
    PBX_LOG_DOMAIN(fac_sip, 4, trunk.domain_id, "Registrar returned %d bindings, but line parameter has been erased",
                   format_arg_int(int(bindings.size())));
    int32_t interval = 0;
    for (const name_addr& binding : bindings) {
        const int32_t value = seconds_of(binding.get_param(str("expires")));
        if (interval == 0 || value < interval)
            interval = value;
    }
    return interval;
}

// The refresh delay for a granted interval of 1 or more: the trunk's
// fraction of it (in 256ths), raised to the minimum, or half of it.
int32_t refresh_delay(const srv_trunk& trunk, int32_t interval)
{
    int64_t delay;
    if (!trunk.fraction.is_empty()) {
        delay = int64_t(trunk.fraction.to_int()) * interval / 256;
        const int64_t minimum = trunk.minimum.to_int();
        if (minimum > delay)
            delay = minimum;
    } else {
        delay = interval / 2;
    }
    if (delay > 0x7fffffff)
        delay = 0x7fffffff;
    return int32_t(delay);
}

void report_status(srv_trunk& trunk, const sip_message& response, const str& info, const str& metrics)
{
    const str status = str(int(response.status), 0) + " " + response.reason;
    hooks::trunk_status(trunk.key, status, info, metrics,
                        trunk.aadr.is_empty() ? trunk.trusted_addresses : trunk.inbound_addresses);
}

void arm_refresh(srv_trunk& trunk, int32_t seconds)
{
    trunk.refresh_timer.callback(sip_timer_queue, seconds_to_ns(seconds),
                                 callback_argument(refresh_procedure, trunk.key));
}

void clear_flow(srv_trunk& trunk)
{
    trunk.flow_transport = sip_transport();
    trunk.flow_address = ip_address();
    trunk.flow_connection.clear();
}

// Step 6 of building the request: the trunk's extra header lines. Known
// names override the values the request starts with; any other header is
// added at once, in the order of the lines.
struct request_values {
    str supported, allow, accept, require, expires, proxy_require, user_agent;
    bool expires_given = false;
};

void apply_other_headers(const str& other_headers, request_values& v, sip_message& request)
{
    const str blanks(" \t\r\n");
    str rest = other_headers;
    while (!rest.is_empty()) {
        const int end = rest.find_char('\n');
        const str line = end < 0 ? rest : rest.left(end);
        rest = end < 0 ? str() : rest.substr_from(end + 1);
        const int colon = line.find_char(':');
        if (colon < 1)
            continue;
        const str name = line.left(colon).trim(blanks);
        const str value = line.substr_from(colon + 1).trim(blanks);
        const str lower = name.to_lower();
        if (lower == "user-agent") {
            v.user_agent = value;
        } else if (lower == "allow") {
            v.allow = value;
        } else if (lower == "accept") {
            v.accept = value;
        } else if (lower == "require") {
            v.require = value;
        } else if (lower == "expires") {
            v.expires = value;
            v.expires_given = true;
        } else if (lower == "supported") {
            v.supported = value;
        } else {
            request.add_header(name, value);
        }
    }
}

// The instance id as RFC 5626 wants it: a URN. A uuid already written as
// one is not wrapped a second time.
str instance_value(const str& uuid)
{
    if (uuid.left(4).equals_nocase(str("urn:")))
        return str("<") + uuid + ">";
    return format("<urn:uuid:%s>", format_arg_str(uuid));
}

name_addr contact_of(const srv_trunk& trunk)
{
    if (!trunk.contact_hdr.is_empty()) {
        if (trunk.contact_hdr.at(0) == '<')
            return name_addr(trunk.contact_hdr);
        return name_addr(sip_uri(trunk.contact_hdr));
    }
    const int at = trunk.reg_user.find_char('@');
    const str user = at >= 0 && at + 1 < trunk.reg_user.length() ? trunk.reg_account : trunk.reg_user;
    sip_uri uri(str("sip"), user, str("{x-pre-adr}"), str("{x-pre-port}"));
    uri.set_param(str("transport"), str("{x-pre-trans}"));
    uri.set_param(str("line"), trunk.line);
    name_addr contact(uri);
    if (trunk.send_instance_id && !trunk.uuid.is_empty())
        contact.set_param(str("+sip.instance"), instance_value(trunk.uuid));
    return contact;
}

}  // namespace

std::map<str, str>& trunk_line_index = line_index_storage.value;
std::map<str, str>& trunk_callid_index = callid_index_storage.value;

void set_trunk_index(const srv_trunk& trunk, std::map<str, str>& index, const str& key)
{
    index[key] = trunk.key;
}

void erase_trunk_index(std::map<str, str>& index, const str& key)
{
    index.erase(key);
}

srv_trunk* find_from_index(const std::map<str, str>& index, const str& key)
{
    srv_run_mutex.must_own("find_from_index", 1);
    auto entry = index.find(key);
    if (entry == index.end())
        return nullptr;
    auto trunk = srvtrunks.find(entry->second);
    return trunk == srvtrunks.end() ? nullptr : &trunk->second;
}

void srv_trunk::set_line(const str& text)
{
    line = text;
    set_trunk_index(*this, trunk_line_index, text);
}

void srv_trunk::init_dialog()
{
    if (!reg_call_id.is_empty())
        return;
    reg_call_id = random_id(8) + "@pbx";
    reg_from_tag = str(int(random_below(0x80000000u)), 0);
    set_line(trunk_line_key(key));
    set_trunk_index(*this, trunk_callid_index, reg_call_id);
    add_cseq_entry(reg_call_id, reg_from_tag, false);
}

void srv_trunk::start_registration()
{
    if (disabled) {
        PBX_LOG_DOMAIN(fac_trunk, 5, domain_id, "Trunk %s is disabled. Not sending registration",
                       format_arg_str(name));
        return;
    }
    init_dialog();
    send_trunk_discover(*this);
}

name_addr srv_trunk::address_of_record() const
{
    name_addr aor(sip_uri(str("sip"), reg_account, get_host_part(reg_registrar), get_port_part(reg_registrar)));
    aor.set_display_name(reg_display);
    return aor;
}

void srv_trunk::send_registration()
{
    if (disabled) {
        PBX_LOG_DOMAIN(fac_trunk, 5, domain_id, "Trunk %s is disabled. Not sending registration",
                       format_arg_str(name));
        return;
    }
    // A request still under way holds the next one back until its final
    // answer, or until the wait for it is over (the refresh timer, armed
    // here for that moment, then sends it).
    const time_ns now = time_ns::now();
    if (!register_sent.is_zero() && ns_diff(now, register_sent) < answer_wait_ns) {
        register_again = true;
        state = reg_registering;
        refresh_timer.callback(sip_timer_queue, answer_wait_ns - ns_diff(now, register_sent),
                               callback_argument(refresh_procedure, key));
        PBX_LOG_DOMAIN(fac_trunk, 5, domain_id,
                       "Trunk %s: registration under way, the next one waits for its answer", format_arg_str(name));
        return;
    }
    register_again = false;
    register_sent = now;
    name_addr from = address_of_record();
    from.set_tag(reg_from_tag);
    const name_addr to = address_of_record();

    request_values v;
    v.proxy_require = require;
    v.user_agent = get_user_agent();
    const bool probe = type == "options";
    const str method = probe ? sip_names::options : sip_names::register_;
    sip_message request = sip_message::make_request(method, from, to, reg_call_id, method);
    if (probe) {
        v.allow = str("REGISTER, OPTIONS, INVITE, ACK, CANCEL, BYE, SUBSCRIBE, NOTIFY, PRACK, REFER, INFO, UPDATE");
        v.accept = str("application/sdp, application/simple-message-summary, message/sipfrag");
    } else {
        v.supported = str("outbound");
    }
    request.domain = domain_id;

    apply_other_headers(other_headers, v, request);
    const std::pair<const char*, const str*> headers[] = {
        {"Supported", &v.supported},   {"Allow", &v.allow},     {"Accept", &v.accept},
        {"User-Agent", &v.user_agent}, {"Require", &v.require}, {"Proxy-Require", &v.proxy_require},
    };
    for (const auto& [header, value] : headers)
        if (!value->is_empty())
            request.add_header(str(header), *value);

    request.contact.push_back(contact_of(*this));
    request.expires = v.expires_given ? v.expires : expires.is_empty() ? str("3600") : expires;
    if (min_expires > seconds_of(request.expires))
        request.expires = str(min_expires, 0);
    if (firewall_keepalive)
        request.add_header(str("Proxy-Require"), str("com.nortelnetworks.firewall"));

    request.outbound_proxy = outbound_proxy;
    if (!outbound_proxy.is_empty() && sip_uri(outbound_proxy).has_param(str("lr")))
        request.route.push_back(name_addr(format("<%s>", format_arg_str(outbound_proxy))));
    const sip_uri aor_uri = to.get_uri();
    request.request_uri = sip_uri(str("sip"), str(), aor_uri.get_host(), aor_uri.get_port());
    request.trunk_name = key;
    // A known flow pins the request: it leaves over the connection that the
    // registrar answered on, so the registrar sees the same binding.
    if (flow_transport.is_set())
        request.route_steps = flow_transport.name() + " " + ip_to_string(flow_address.ip, true) + " " +
                              str(flow_address.port, 0);
    request.credentials.clear();
    request.credentials.emplace_back(reg_user, reg_pass);
    if (!auth_header.is_empty()) {
        const str answer = trunk_authorization(*this, sip_names::register_, request.request_uri.to_text());
        if (!answer.is_empty())
            request.add_header(auth_header, answer);
    }
    metrics.request_sent(request.request_uri.get_host());
    state = reg_registering;
    PBX_LOG_DOMAIN(fac_trunk, 8, domain_id, "Trunk %s: Sending registration to %s", format_arg_str(name),
                   format_arg_str(outbound_proxy));
    register_request = std::make_shared<sip_message>(request);
    send_packet(request);
}

namespace {

void take_final_answer(srv_trunk& trunk, const sip_message& response)
{
    const int status = response.status;
    // Interval Too Brief (RFC 3261 section 10.2.8): the registrar names the
    // shortest interval it takes, and the same request sent again in a
    // minute would only be refused again. The next REGISTER, at once, asks
    // for that interval; a second refusal of it is a failure like any other.
    if (status == 423) {
        const int32_t least = seconds_of(response.get_header(str("Min-Expires"), empty_str));
        const int32_t asked = trunk.register_request ? seconds_of(trunk.register_request->expires) : 0;
        if (least > asked) {
            PBX_LOG_DOMAIN(fac_trunk, 5, trunk.domain_id,
                           "Registration on trunk %s (%s): the registrar takes no less than %d seconds",
                           format_arg_str(trunk.key), format_arg_str(trunk.name), format_arg_int(least));
            trunk.min_expires = least;
            trunk.send_registration();
            return;
        }
    }
    const bool flow_known = trunk.flow_transport.is_set();
    if ((status >= 300 || trunk.reregister_dns) && flow_known) {
        PBX_LOG_DOMAIN(fac_register, 5, trunk.domain_id, "Clearing outbound proxy for trunk %s (%s)",
                       format_arg_str(trunk.key), format_arg_str(trunk.name));
        clear_flow(trunk);
        // The connection that timed out may be dead without knowing it. It
        // is the control half's: it is asked to close it and does so in its
        // own thread.
        if (response.is_local && status == 408)
            request_sip_client_disconnect(trunk.key);
    } else if (status < 300 && !trunk.reregister_dns && !flow_known) {
        trunk.flow_transport = response.transport;
        trunk.flow_address = response.remote;
        trunk.flow_connection = response.connection;
    }
    if (status >= 300) {
        trunk.auth_qop.clear();
        trunk.auth_nc = 0;
    }
    trunk.check_firewall_support(response);
    for (const str& info : response.get_header_values(str("Authentication-Info"), str(), false, ',')) {
        const str next_nonce = get_list_param(info, str("nextnonce"), ',');
        if (!next_nonce.is_empty())
            trunk.auth_nonce = next_nonce;
    }

    if (status >= 300) {
        trunk.registered = false;
        PBX_LOG_DOMAIN(fac_trunk, 5, trunk.domain_id,
                       "Registration on trunk %s (%s) failed with code %d. Retry in 60 seconds",
                       format_arg_str(trunk.key), format_arg_str(trunk.name), format_arg_int(status));
        const str metrics = trunk.metrics.response_received(status, 0);
        report_status(trunk, response, str("Registration failed, retry after 60 seconds"), metrics);
        trunk.keepalive_timer.clear();
        arm_refresh(trunk, retry_seconds);
        return;
    }

    int32_t interval = trunk.type == "options" ? options_interval : granted_interval(trunk, response);
    if (interval < 1) {
        const str metrics = trunk.metrics.response_received(status, interval);
        report_status(trunk, response, str("No refresh interval"), metrics);
        arm_refresh(trunk, retry_seconds);
        trunk.registered = false;
        return;
    }
    // A keep-alive interval set without a way to send keep-alives: the
    // registration itself has to keep the path open.
    if (trunk.keepalive_interval > 0 && trunk.keepalive_mode == keepalive_none)
        interval = trunk.keepalive_interval > 0x3fffffff ? 0x7fffffff : 2 * trunk.keepalive_interval;
    const int32_t delay = refresh_delay(trunk, interval);
    const str metrics = trunk.metrics.response_received(status, interval);
    report_status(trunk, response, str(delay, 0) + " s", metrics);
    arm_refresh(trunk, delay);
    trunk.registered = true;
    PBX_LOG_DOMAIN(fac_trunk, 8, trunk.domain_id, "Trunk %s: setup callback to send re-registration after %d seconds",
                   format_arg_str(trunk.key), format_arg_int(delay));
    choose_trunk_keepalive(trunk);
}

}  // namespace

void trunk_registration_response(srv_trunk& trunk, const sip_message& response)
{
    if (response.status < 200)
        return;
    const int32_t next = peek_cseq(sip_names::register_, response.call_id, response.from.get_tag());
    if (next != 0 && int64_t(response.cseq) + 1 != int64_t(uint32_t(next))) {
        PBX_LOG_DOMAIN(fac_register, 5, trunk.domain_id, "Received out of sequence response on trunk %s (%s)",
                       format_arg_str(trunk.key), format_arg_str(trunk.name));
        return;
    }
    trunk.register_sent = time_ns();
    take_final_answer(trunk, response);
    // A change made while the request was under way registers now, with
    // the settings it brought.
    if (trunk.register_again)
        trunk.send_registration();
}

void refresh_procedure(const str& id)
{
    srv_run_mutex.must_own("refresh_procedure", 1);
    auto it = srvtrunks.find(id);
    if (it == srvtrunks.end()) {
        PBX_LOG(fac_trunk, 1, "Refresh Procedure: could not find the trunk %s", format_arg_str(id));
        return;
    }
    srv_trunk& trunk = it->second;
    PBX_LOG_DOMAIN(fac_trunk, 8, trunk.domain_id, "Trunk %s: Preparing for re-registration", format_arg_str(id));
    if (trunk.registered && trunk.flow_transport.is_set())
        trunk.send_registration();
    else
        send_trunk_discover(trunk);
}

void refresh_trunk_registration()
{
    srv_run_mutex.must_own("refresh_trunk_registration", 1);
    for (auto& [id, trunk] : srvtrunks) {
        if (trunk.reg_account.is_empty() || trunk.disabled || trunk.registered || trunk.state != reg_discovery_timeout)
            continue;
        PBX_LOG_DOMAIN(fac_trunk, 1, trunk.domain_id, "Re-Register after timeout on trunk %s", format_arg_str(id));
        refresh_procedure(id);
    }
}

namespace {

srv_trunk* counted_trunk(const str& id)
{
    if (id == "lo")
        return nullptr;
    auto it = srvtrunks.find(id);
    return it == srvtrunks.end() ? nullptr : &it->second;
}

}  // namespace

int get_service_access_fail_count(const str& id)
{
    srv_run_mutex.must_own("get_service_access_fail_count", 1);
    const srv_trunk* trunk = counted_trunk(id);
    return trunk ? trunk->service_access_fail_count : 0;
}

void increase_service_access_fail_count(const str& id)
{
    srv_run_mutex.must_own("increase_service_access_fail_count", 1);
    if (srv_trunk* trunk = counted_trunk(id))
        trunk->service_access_fail_count++;
}

void reset_service_access_fail_count(const str& id)
{
    srv_run_mutex.must_own("reset_service_access_fail_count", 1);
    if (srv_trunk* trunk = counted_trunk(id))
        trunk->service_access_fail_count = 0;
}
