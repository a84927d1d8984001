// REGISTER and SUBSCRIBE handling of the server half.
//
// The control half owns the policy and the outcome of every registration;
// the server half holds a request until the policy is known, challenges it,
// answers an unchanged refresh itself and reports everything else. A new
// Call-ID of an address of record whose policy the control half let us keep
// takes that policy at once instead of waiting for a question's answer (the
// registrar checks its stamp before it decides). A record lives until its
// end comes (registration_expiry_due, registration_expired).
//
// Everything here runs in the SIP timer thread with srv_run_mutex held; the
// timer callbacks name the record by Call-ID and look it up again.
#include <algorithm>
#include <ctime>
#include <utility>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/text_util.h"
#include "sip/message_senders.h"
#include "sip/cseq_table.h"
#include "sip/digest_auth.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "sip/user_agent_text.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/threads.h"

namespace {

// Requests beyond this many held or pending push out the oldest.
constexpr size_t request_list_limit = 10;
// A record reported to the control half stays at least this long, so that a
// slow answer still finds it.
constexpr int answer_wait_seconds = 32;
// A fresh authentication spares the next 96 to 159 requests a challenge.
constexpr int countdown_base = 96;

// Names the handling looks up in every request, made once: a str built
// from a C string takes a pool block each time. A name that goes into a
// message is still made there, so that no ring of one constant is shared
// by values that live in several threads.
const str name_www_contact("WWW-Contact");
const str name_supported("Supported");
const str compact_supported("k");
const str name_authorization("Authorization");
const str name_event("Event");
const str compact_event("o");
const str name_proxy_require("Proxy-Require");
const str name_user_agent("User-Agent");
const str param_expires("expires");
const str param_instance("+sip.instance");
const str param_username("username");
const str param_received("received");
const str param_rport("rport");
const str param_reg_id("reg-id");
const str blanks(" \t");

// Indexes into srv_registration::last_request.
enum fingerprint_index : int {
    fp_source,
    fp_from,
    fp_to,
    fp_contacts,
    fp_event,
    fp_event_params,
    fp_instance,
    fp_web_contact,
    fp_user_agent,
    fp_supported,
    fp_proxy_require,
};

void arm_expiry(srv_registration& registration, int seconds)
{
    timeout& timer = registration.expiry_timer;
    if (seconds > 0 && timer.is_armed()) {
        // The first request of a record arms the timer when it arrives and
        // again when it is challenged a moment later: a record that already
        // ends within a millisecond of the same time stays as it is.
        const int64_t wanted = int64_t(seconds) * 1000;
        const int64_t left = registration.expiry_ms_left();
        if (left <= wanted && left >= wanted - 1)
            return;
        // A later end leaves the armed entry in place (see expiry_extended_to).
        time_ns end = time_ns::now();
        end += seconds_to_ns(seconds);
        if (end > timer.due()) {
            registration.expiry_extended_to = end;
            return;
        }
    }
    registration.expiry_extended_to.reset();
    timer.callback(sip_timer_queue, seconds_to_ns(seconds),
                   callback_argument(registration_expiry_due, registration.call_id));
}

name_addr owned_name_addr(const name_addr& value)
{
    return name_addr(owned_text(value.get_text()));
}

// Replaces the kept value only when the request's differs (a refresh
// changes nothing), with bytes of its own.
void keep_text(str& kept, const str& value)
{
    if (kept != value)
        kept = owned_text(value);
}

// The route to the party: the Path (or Record-Route) hops and the Contact,
// rebuilt only when one of them changed.
void keep_route(std::vector<name_addr>& route, const std::vector<name_addr>& hops, const name_addr& contact)
{
    bool same = route.size() == hops.size() + 1 && route.back().get_text() == contact.get_text();
    for (size_t i = 0; same && i < hops.size(); i++)
        same = route[i].get_text() == hops[i].get_text();
    if (same)
        return;
    route.clear();
    route.reserve(hops.size() + 1);
    for (const name_addr& hop : hops)
        route.push_back(owned_name_addr(hop));
    route.push_back(owned_name_addr(contact));
}

int retry_after_seconds()
{
    const int seconds = srv_registry_cell(setting::sub_expires).to_int();
    return seconds <= 0 ? 3600 : seconds;
}

bool starts_with_https(const str& text)
{
    return text.left(5).equals_nocase("https");
}

// Step 3: a "WWW-Contact" URI, else an http(s) Contact; a later https one
// replaces the first.
str find_web_contact(const sip_message& request)
{
    str found;
    for (const str& value : request.get_header_values(name_www_contact, str(), true, ',')) {
        const str uri = name_addr(value.trim(blanks)).get_uri().to_text();
        if (found.is_empty())
            found = uri;
        else if (starts_with_https(uri))
            found = uri;
    }
    if (!found.is_empty())
        return found;
    for (const name_addr& contact : request.contact) {
        const str scheme = contact.get_uri().get_scheme();
        if (scheme.equals_nocase("sip") || scheme.equals_nocase("sips"))
            continue;
        str text = contact.get_text().trim(blanks);
        if (text.left(1) == "<" && text.right(1) == ">")
            text = text.substr(1, text.length() - 2);
        const str before = text.field(0, ':').to_lower();
        if (before != "http" && before != "https")
            continue;
        if (found.is_empty())
            found = text;
        else if (starts_with_https(text))
            found = text;
    }
    return found;
}

// Whether the Supported values name "path".
bool lists_path(const std::vector<str>& supported)
{
    for (const str& item : supported) {
        const str name = item.field(0, ';').trim(blanks);
        if (name.is_empty())
            break;
        if (name.equals_nocase("path"))
            return true;
    }
    return false;
}

// The values joined with "," as one header line gives them.
str joined_values(const std::vector<str>& values)
{
    str joined;
    for (const str& value : values) {
        if (!joined.is_empty())
            joined.append_cstr(",");
        joined.append(value);
    }
    return joined;
}

// The port of a Via's sent-by; RFC 3261 18.2.1: 5060 when none is given.
str sent_by_port(const str& sent_by)
{
    str port;
    if (sent_by.left(1) == "[") {
        const int close = sent_by.find_char(']');
        if (close >= 0 && sent_by.substr(close + 1, 1) == ":")
            port = sent_by.substr_from(close + 2);
    } else if (sent_by.find_char(':') >= 0) {
        port = sent_by.substr_from(sent_by.find_char(':') + 1);
    }
    port = port.trim(blanks);
    return port.is_empty() ? str("5060") : port;
}

// Step 15: whether requests to the party must go through the flow it
// registered on.
bool detect_flow(const sip_message& request, const name_addr& contact)
{
    const size_t vias = request.via.size();
    if (vias == 0)
        return false;
    if (vias > 1 && srv_registry_cell(setting::register_via_count) != "false")
        return false;
    if (!request.transport.is_udp()) {
        if (srv_read_registry(setting::nat_tcp2).is_integer())
            return true;
        return !contact.get_param(param_reg_id).is_empty();
    }
    const str& top = request.via.front();
    const str after = top.trim(blanks).words_from(1, blanks);
    const int semicolon = after.find_char(';');
    const str params = semicolon < 0 ? str() : after.substr_from(semicolon + 1);
    // Both parameters in one walk of the Via's.
    static const str* const names[] = {&param_received, &param_rport};
    str found[2];
    get_list_params(params, names, found, 2, ';');
    if (!found[0].is_empty())
        return true;
    const str& rport = found[1];
    return !rport.is_empty() && rport != sent_by_port(after.field(0, ';').trim(blanks));
}

str first_body_text(const sip_message& request)
{
    if (!request.bodies.empty() && !request.bodies.front().texts.empty())
        return request.bodies.front().texts.front();
    return str();
}

void log_both(int domain, const str& text)
{
    PBX_LOG_DOMAIN(fac_sip, 4, domain, "%s", format_arg_str(text));
}

// RFC 3261 25.1 SIP-date (rfc1123-date): "Sun, 06 Nov 1994 08:49:37 GMT".
str format_gmt_date(time_t seconds)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm g = {};
    gmtime_r(&seconds, &g);
    char text[64];
    snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d GMT", days[g.tm_wday % 7], g.tm_mday,
             months[g.tm_mon % 12], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
    return str(text);
}

// The Date of now, formatted once a second: every freshly authenticated
// registration is answered with one, and gmtime_r takes the time zone lock.
// Kept as bytes, and each answer gets a value of its own: a value shared
// with a message would share its ring with the thread that sends it. Only
// the SIP timer thread answers registrations.
str current_gmt_date()
{
    static time_t made_for = -1;
    static char made[64];
    static int made_length = 0;
    const time_t now = time(nullptr);
    if (now != made_for) {
        const str text = format_gmt_date(now);
        made_length = text.length() < int(sizeof made) ? text.length() : int(sizeof made);
        for (int i = 0; i < made_length; i++)
            made[i] = char(text.at(i));
        made_for = now;
    }
    return str(made, made_length);
}

// The answer to a REGISTER without Contact: the binding this dialog holds,
// with the time it has left.
void answer_query(srv_registration& registration, const sip_message& request)
{
    sip_message response = sip_message::make_response(200, str("Ok"), request);
    const int left = int((registration.expiry_ms_left() + 500) / 1000) - srv_registry_cell(setting::reg_grace).to_int();
    if (registration.answered && registration.event.is_empty() && !registration.route.empty() && left > 0) {
        name_addr bound = registration.route.back();
        bound.clear_params();
        bound.set_param(str("expires"), str(left, 0));
        response.contact.push_back(bound);
    }
    const str agent = get_user_agent();
    if (!agent.is_empty())
        response.add_header(str("Server"), agent);
    response.connection = registration.connection_id;
    response.domain = registration.log_domain;
    send_packet(std::move(response));
}

// What a request's Authorization values prove against the record's kept policy:
// 1 one of its credentials, 0 nothing offered (no answer to a nonce of the
// record, or a credential that needs no proof), -1 an answer to one of our
// nonces that proves none of them. Tried on copies of the nonce store, which
// a check uses up: the request is authenticated for real afterwards, unless
// the record has one credential and the request one answer that proves it.
// That real check would try the same answer on the same store, so *proven
// then holds the store as the check left it and is set true.
int kept_policy_proof(const srv_registration& registration, const sip_message& request,
                      const std::vector<str>& values, str_pair_map& proven_store, bool& proven)
{
    if (values.empty())
        return 0;
    const str uri = request_uri_text(request);
    bool offered = false;
    for (const auto& [user, password] : registration.credentials) {
        if (password.is_empty())
            return 0;
        for (const str& value : values) {
            str_pair_map trial = registration.nonces;
            bool nonce_known = false;
            if (check_authorization(value, request.method, uri, registration.check_realm, user, password, trial,
                                    nonce_known)) {
                if (registration.credentials.size() == 1 && values.size() == 1) {
                    proven_store = std::move(trial);
                    proven = true;
                }
                return 1;
            }
            offered = offered || nonce_known;
        }
    }
    return offered ? -1 : 0;
}

// RFC 3261 17.2.2: a repeat of a request that has no answer yet (one held
// for the policy, or one waiting for the registrar) is absorbed; its answer
// goes out when the registrar's comes, and later repeats get that answer
// again from the transaction layer. Handled as a request of its own, it
// would look like a plain refresh of what it repeats and be answered at
// once with an expiry nobody granted.
bool same_transaction(const sip_message& waiting, const sip_message& request)
{
    return waiting.cseq == request.cseq && waiting.method == request.method && !request.via.empty() &&
           !waiting.via.empty() && waiting.via.front() == request.via.front();
}

bool repeats_a_waiting_request(const srv_registration& registration, const sip_message& request)
{
    for (const sip_message& waiting : registration.pending_requests)
        if (same_transaction(waiting, request))
            return true;
    for (const sip_message& held : registration.held_requests)
        if (same_transaction(held, request))
            return true;
    return false;
}

bool differs_from_last_authenticated(const srv_registration& registration, const sip_message& request,
                                     const str& contact_text)
{
    return registration.auth_source.differs(request.remote) || registration.auth_transport != request.transport ||
           registration.auth_connection != request.connection || registration.auth_contact != contact_text;
}

// Steps 5 to 21 for one Contact (nullptr for Contact "*" and for a query).
// False when the handling of the request stops here. A request the record
// holds or reports is moved into the record, not copied: the request has
// then been handled, and its caller reads nothing of it afterwards.
bool handle_contact(srv_registration& registration, sip_message& request, const name_addr* contact, int kind,
                    const str& web_contact)
{
    const bool is_register = request.method == sip_names::register_;
    if (request.to.get_tag().is_empty())
        request.to.set_tag(str(random_int(), 0));
    if (!registration.has_from) {
        registration.from = owned_name_addr(request.from);
        registration.has_from = !request.from.is_empty();
    }
    if (!registration.has_to) {
        registration.to = owned_name_addr(request.to);
        registration.has_to = !request.to.is_empty();
        // The tag the copy reads back: it prints only a token tag.
        const str tag = request.to.get_tag();
        registration.to_tag = is_token(tag) ? owned_text(tag) : str();
    }
    if (registration.call_id.is_empty())
        registration.call_id = owned_text(request.call_id);

    if (!registration.policy_known && !registration.policy_asked)
        apply_kept_register_policy(registration, request);
    if (!registration.policy_known) {
        if (!registration.policy_asked) {
            hooks::register_unauthenticated(registration, request);
            registration.policy_asked = true;
        }
        registration.held_requests.push_back(std::move(request));
        if (registration.held_requests.size() > request_list_limit) {
            log_both(registration.log_domain, format("Security has %d pending packets",
                                                     format_arg_int(int(registration.held_requests.size()))));
            registration.held_requests.erase(registration.held_requests.begin());
        }
        return false;
    }
    if (!registration.allowed) {
        sip_message response = sip_message::make_response(404, str("Not Found"), request);
        response.add_header(str("Retry-After"), str(retry_after_seconds(), 0));
        response.domain = registration.log_domain;
        send_packet(std::move(response));
        arm_expiry(registration, 1);
        return false;
    }

    const str contact_text = contact ? contact->get_text() : str(kind == registration_remove_all ? "*" : "");
    bool authenticated_now = registration.auth_countdown == 0;
    // A request that moved (another source, transport, connection or
    // Contact) proves itself again, whatever is left of the countdown.
    if (registration.auth_countdown > 0 && differs_from_last_authenticated(registration, request, contact_text))
        authenticated_now = true;
    if (authenticated_now) {
        // Read once: the proof below and the login user both walk them.
        const std::vector<str> authorizations = request.get_header_values(name_authorization, str(), false, ',');
        str_pair_map proven_store;
        bool proven = false;
        if (registration.policy_stamp != 0 && registration.check_addresses.is_empty() &&
            kept_policy_proof(registration, request, authorizations, proven_store, proven) < 0) {
            // The phone may know of a password changed since the policy was
            // kept: the control half is asked, and the request waits for
            // its answer, which it then proves itself against.
            forget_register_policy(registration_policy_key(registration, &request));
            registration.policy_known = false;
            registration.policy_asked = true;
            registration.policy_stamp = 0;
            hooks::register_unauthenticated(registration, request);
            registration.held_requests.push_back(std::move(request));
            return false;
        }
        if (registration.policy_stamp != 0)
            registration.kept_policy_nonces = registration.nonces;
        // A request the transport authenticated leaves the nonces alone.
        if (proven && !request.transport_authenticated) {
            registration.nonces = std::move(proven_store);
        } else if (registration.authenticate(request)) {
            arm_expiry(registration, 15);
            return false;
        }
        arm_expiry(registration, answer_wait_seconds);
        registration.auth_countdown = countdown_base + (random_int() & 63);
        registration.add_date = true;
        for (const str& value : authorizations) {
            if (!registration.login_user.is_empty())
                break;
            registration.login_user =
                owned_text(get_list_param(value.trim(blanks).words_from(1, blanks), param_username, ','));
        }
        registration.auth_source = request.remote;
        registration.auth_transport = request.transport;
        keep_text(registration.auth_connection, request.connection);
        keep_text(registration.auth_contact, contact_text);
    }
    request.transport_authenticated = true;
    if (registration.auth_countdown > 0)
        registration.auth_countdown--;

    // Only an authenticated request moves the record: its address, its
    // route and the connection that requests to the party leave through.
    registration_authenticated(registration, request);
    registration.source = request.remote;
    registration.transport = request.transport;
    keep_text(registration.connection_id, request.connection);
    if (is_register) {
        registration.event = str();
        registration.event_params = str();
    } else {
        const str event = request.get_header(name_event, compact_event);
        keep_text(registration.event, event.field(0, ';').trim(whitespace_str).to_lower());
        const int semicolon = event.find_char(';');
        keep_text(registration.event_params,
                  semicolon < 0 ? str() : event.substr_from(semicolon + 1).trim(whitespace_str));
    }
    if (contact)
        keep_route(registration.route, is_register ? request.path : request.record_route, *contact);
    if (kind == registration_query) {
        answer_query(registration, request);
        return false;
    }

    // Read once: the report carries them joined, and "path" among them
    // marks the record.
    const std::vector<str> supported_values =
        request.get_header_values(name_supported, compact_supported, true, ',');
    const str supported = joined_values(supported_values);
    const str proxy_require = joined_header_values(request, name_proxy_require, str());
    const str user_agent = request.get_header(name_user_agent, str());
    if (!user_agent.is_empty())
        keep_text(registration.user_agent, user_agent);
    if (lists_path(supported_values))
        registration.path_supported = true;
    registration.use_flow = contact && detect_flow(request, *contact);

    register_report report;
    report.cseq = request.cseq;
    str contacts;
    for (const name_addr& hop : is_register ? request.path : request.record_route) {
        contacts.append(hop.get_text());
        contacts.append_cstr(",");
    }
    contacts.append(contact_text);
    report.contacts = contacts;
    if (kind == registration_remove_all) {
        report.expires = str("0");
    } else if (is_register) {
        report.expires = contact ? contact->get_param(param_expires) : str();
        if (report.expires.is_empty())
            report.expires = request.expires.trim(blanks);
        if (report.expires.is_empty())
            report.expires = str("3600");
        report.instance = contact ? contact->get_param(param_instance) : str();
    } else {
        report.expires = request.expires.trim(blanks);
        if (report.expires.is_empty())
            report.expires = str("3600");
    }
    if (is_register && registration.use_flow) {
        const str nat = srv_read_registry(request.transport.is_udp() ? setting::nat_udp : setting::nat_tcp2);
        if (nat.is_integer() && report.expires.to_int() != 0)
            report.expires = nat.trim(blanks);
    }
    report.web_contact = web_contact;
    report.supported = supported;
    report.proxy_require = proxy_require;
    report.body = first_body_text(request);

    // A REGISTER's To tag is ours and new with every request: it cannot
    // tell a changed request from a plain refresh.
    name_addr to = request.to;
    if (is_register)
        to.set_tag(str());
    std::array<str, 11> fingerprint;
    // The record took the request's source when it was authenticated.
    fingerprint[fp_source] = registration.source_key;
    report.from_text = request.from.to_text();
    fingerprint[fp_from] = report.from_text;
    fingerprint[fp_to] = to.to_text();
    fingerprint[fp_contacts] = report.contacts;
    fingerprint[fp_event] = registration.event;
    fingerprint[fp_event_params] = registration.event_params;
    fingerprint[fp_instance] = report.instance;
    fingerprint[fp_web_contact] = web_contact;
    fingerprint[fp_user_agent] = registration.user_agent;
    fingerprint[fp_supported] = supported;
    fingerprint[fp_proxy_require] = proxy_require;

    // A subscriber asking for less than it was granted is asked about
    // again: a refresh answered here would grant it more than it asked.
    const int asked = report.expires.to_int();
    if (!authenticated_now && fingerprint == registration.last_request && asked > 0 &&
        (registration.event.is_empty() || asked >= registration.granted_expires)) {
        // The registrar is told the expiry it granted: that is what the
        // phone is answered with, and what its address is trusted for.
        hooks::registration_update(registration.call_id, request.cseq, str(registration.granted_expires, 0),
                                   report.body, request.remote, request.transport.name());
        send_register_ok(registration, request, required_eventlist(request));
    } else {
        srv_run_mutex.must_own("handle_register_request", 4);
        registration.pending_requests.push_back(std::move(request));
        if (registration.pending_requests.size() > request_list_limit) {
            log_both(registration.log_domain, format("%d registration messages pending",
                                                     format_arg_int(int(registration.pending_requests.size()))));
            registration.pending_requests.erase(registration.pending_requests.begin());
        }
        hooks::register_request(registration, registration.pending_requests.back(), report);
        if (registration.expiry_ms_left() < int64_t(answer_wait_seconds) * 1000)
            arm_expiry(registration, answer_wait_seconds);
    }
    for (size_t i = 0; i < fingerprint.size(); i++) {
        // The record's own values are kept as they are: they hold no bytes
        // of the request already.
        if (i == fp_source || i == fp_event || i == fp_event_params || i == fp_user_agent)
            registration.last_request[i] = fingerprint[i];
        else
            keep_text(registration.last_request[i], fingerprint[i]);
    }
    return true;
}

}  // namespace

int64_t srv_registration::expiry_ms_left() const
{
    if (!expiry_timer.is_armed())
        return 0;
    if (expiry_extended_to.is_zero())
        return expiry_timer.ms_left();
    return ns_diff_ms(expiry_extended_to, time_ns::now());
}

bool srv_registration::authenticate(sip_message& request)
{
    return authenticate_registration(request, nonces, check_addresses, check_realm, credentials);
}

void handle_register_request(srv_registration& registration, sip_message& request)
{
    handle_register_request(registration, request, registration_kind_of(request));
}

void handle_register_request(srv_registration& registration, sip_message& request, int kind)
{
    srv_log_sip_rx_domain(request, registration.log_domain, -1);
    if (!registration.expiry_timer.is_armed()) {
        if (registration.call_id.is_empty())
            registration.call_id = owned_text(request.call_id);
        arm_expiry(registration, 15);
    }
    if (repeats_a_waiting_request(registration, request)) {
        PBX_LOG_DOMAIN(fac_sip, 9, registration.log_domain, "Repetition of a waiting %s, packet dropped",
                       format_arg_str(request.method));
        return;
    }
    const str web_contact = find_web_contact(request);
    if (kind != registration_bind) {
        handle_contact(registration, request, nullptr, kind, web_contact);
        return;
    }
    // dispatch_registration lets a binding request through only with one
    // usable Contact; its handling may move the request into the record, so
    // nothing of the request is read after it.
    for (const name_addr& contact : request.contact) {
        const str scheme = contact.get_uri().get_scheme();
        if (!scheme.equals_nocase("sip") && !scheme.equals_nocase("sips"))
            continue;
        if (contact.get_uri().get_param(param_expires) == "0")
            continue;
        handle_contact(registration, request, &contact, kind, web_contact);
        return;
    }
}

void send_register_ok(srv_registration& registration, const sip_message& request, const str& required)
{
    // Words only read, made once: every registration is answered here, and
    // a str made from a C string takes a pool block each time.
    static const str reason_ok("Ok");
    static const str param_expires("expires");
    static const str name_supported("Supported");
    static const str name_server("Server");
    static const str name_require("Require");
    const int granted = registration.granted_expires;
    if (granted != 0)
        arm_expiry(registration, granted + srv_registry_cell(setting::reg_grace).to_int());
    else
        arm_expiry(registration, 0);
    registration.answered = true;
    int told = 0;
    if (granted != 0) {
        // Spread, so that phones registered together refresh apart; a
        // subscriber is never told more than it was granted, which is at
        // most what it asked (RFC 6665 section 4.2.1.1).
        told = registration.event.is_empty() ? granted + random_int() % 5 - 2 : granted - random_int() % 3;
        // An expiry below 1 would read as a removal to the phone.
        if (told < 1)
            told = 1;
    }
    sip_message response = sip_message::make_response(200, reason_ok, request);
    response.contact.clear();
    if (!registration.event.is_empty()) {
        response.expires = str(told, 0);
        sip_uri uri(str("sip"), str(), str("{x-pre-adr}"), str("{x-pre-port}"));
        uri.set_param(str("transport"), str("{x-pre-trans}"));
        response.contact.push_back(name_addr(uri));
    } else if (granted > 0) {
        for (const name_addr& contact : request.contact) {
            name_addr bound = contact;
            bound.clear_params();
            bound.set_param(param_expires, str(told, 0));
            response.contact.push_back(bound);
        }
    }
    if (registration.path_supported)
        response.add_header(name_supported, str("path"));
    if (registration.add_date) {
        response.add_header(str("Date"), current_gmt_date());
        registration.add_date = false;
    }
    const str agent = get_user_agent();
    if (!agent.is_empty())
        response.add_header(name_server, agent);
    if (!required.is_empty())
        response.add_header(name_require, required);
    response.connection = registration.connection_id;
    response.domain = registration.log_domain;
    send_packet(std::move(response));
    // A subscription granted nothing (an unsubscription or a fetch) ends
    // with its NOTIFY (RFC 6665 section 4.2.1.4): the record's timer has
    // run out, so its state reads "terminated".
    if (!registration.event.is_empty() && granted == 0)
        registration.send_notify(registration.event, str(), str());
    claim_registration_binding(registration, request);
}

void register_response(srv_registration& registration, uint32_t cseq, int code, const str& reason, int expires)
{
    srv_run_mutex.must_own("register_response", 1);
    auto it = registration.pending_requests.begin();
    while (it != registration.pending_requests.end() && it->cseq != cseq)
        ++it;
    if (it == registration.pending_requests.end()) {
        PBX_LOG_DOMAIN(fac_sip, 4, registration.log_domain, "RegisterResponse %d not found", format_arg_int(int(cseq)));
        return;
    }
    // Answered where it waits, then dropped: nothing the answer does adds
    // a waiting request to this record, and a copy of the whole request
    // would cost more than the answer's own work.
    const size_t waiting = size_t(it - registration.pending_requests.begin());
    const sip_message& request = *it;
    if (code > 299) {
        sip_message response = sip_message::make_response(code, reason, request);
        if (code == 404 || code == 480)
            response.add_header(str("Retry-After"), str(retry_after_seconds(), 0));
        // RFC 3261 section 20.23: the shortest interval the registrar takes.
        if (code == 423)
            response.add_header(str("Min-Expires"), str(expires, 0));
        response.connection = registration.connection_id;
        response.domain = registration.log_domain;
        send_packet(std::move(response));
        arm_expiry(registration, 1);
        // What was refused is no binding to refresh: the same request sent
        // again goes to the registrar, not to a 200 of this record's own.
        registration.last_request = {};
    } else {
        registration.granted_expires = expires;
        send_register_ok(registration, request, required_eventlist(request));
    }
    registration.pending_requests.erase(registration.pending_requests.begin() + std::ptrdiff_t(waiting));
}

void registration_expiry_due(const str& call_id)
{
    const auto found = reg_ins.find(call_id);
    if (found != reg_ins.end()) {
        srv_registration& registration = found->second;
        const time_ns end = registration.expiry_extended_to;
        registration.expiry_extended_to.reset();
        if (!end.is_zero() && end > time_ns::now()) {
            registration.expiry_timer.callback_at(sip_timer_queue, end,
                                                  callback_argument(registration_expiry_due, registration.call_id));
            return;
        }
    }
    registration_expired(call_id);
}

void registration_expired(const str& call_id)
{
    auto found = reg_ins.find(call_id);
    if (found == reg_ins.end()) {
        PBX_LOG(fac_sip, 4, "Cannot find registration %s", format_arg_str(call_id));
        return;
    }
    registration_expired(found);
}

void registration_expired(std::unordered_map<str, srv_registration, str_hash>::iterator found)
{
    // The key goes with the record: everything that names it is done first.
    const str& call_id = found->first;
    srv_registration& registration = found->second;
    erase_cseq_entry(call_id, str());
    erase_cseq_entry(call_id, registration.has_to ? registration.to_tag : registration.to.get_tag());
    hooks::registration_removed(registration.call_id.is_empty() ? call_id : registration.call_id);
    const str key = registration.source_key.is_empty() ? address_key(registration.transport, registration.source)
                                                       : registration.source_key;
    unlist_registration_address(key, call_id);
    release_registration_bindings(registration);
    reg_ins.erase(found);
}

void clear_srv_registrations()
{
    reg_ins.clear();
    forget_registration_bindings();
    forget_register_policies();
    clear_registration_addresses();
    clear_message_senders();
}

str joined_header_values(const sip_message& request, const str& name, const str& compact)
{
    return joined_values(request.get_header_values(name, compact, true, ','));
}

str required_eventlist(const sip_message& request)
{
    const str event = request.get_header(name_event, compact_event).field(0, ';').trim(blanks).to_lower();
    if (event != "dialog")
        return str();
    for (const str& item : request.get_header_values(name_supported, compact_supported, true, ','))
        if (item.field(0, ';').trim(blanks).equals_nocase("eventlist"))
            return str("eventlist");
    return str();
}

bool has_allowed_event(const sip_message& request, const str& event)
{
    for (const str& value : request.get_header_values(str("Allow-Events"), str(), true, ','))
        if (value.field(0, ';').trim(whitespace_str).equals_nocase(event))
            return true;
    return false;
}

str registration_counts_text(const srv_registration& registration)
{
    return format("\r\nr=%d/n=%d/sp=%d/rp=%d", format_arg_int(int(registration.route.size())),
                  format_arg_int(int(registration.nonces.size())),
                  format_arg_int(int(registration.held_requests.size())),
                  format_arg_int(int(registration.pending_requests.size())));
}

str reg_ins_info()
{
    srv_run_mutex.lock("reg_ins_info", 1);
    std::vector<const std::pair<const str, srv_registration>*> records;
    records.reserve(reg_ins.size());
    for (const auto& record : reg_ins)
        records.push_back(&record);
    std::sort(records.begin(), records.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    str text;
    for (const auto* record : records)
        text.append(registration_counts_text(record->second));
    srv_run_mutex.unlock("reg_ins_info", 2);
    return text;
}

int reg_ins_count()
{
    return int(reg_ins.size());
}

int ipadr2regs_count()
{
    return int(ipadr2regs.size());
}
