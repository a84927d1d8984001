#include "sip/registration_intake.h"

#include <ctime>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/str_hash.h"
#include "core/timer.h"
#include "core/mutex.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/user_agent.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/threads.h"

namespace {

// Read for every Contact, made once: a str built from a C string takes a
// pool block each time.
const str param_expires("expires");
const str param_instance("+sip.instance");
const str param_transport("transport");
const str blanks(" \t");

never_destroyed<std::unordered_map<str, srv_registration, str_hash>> registrations_storage;
never_destroyed<registration_address_index> addresses_storage;
// Binding key -> the Call-ID of the record that holds it.
never_destroyed<std::unordered_map<str, str, str_hash>> bindings_storage;
std::unordered_map<str, str, str_hash>& bindings = bindings_storage.value;

// Accounts are made by the administrators, and only accounts that exist
// are kept (the control half stamps no other answer); the bound is for an
// installation larger than any seen, where the whole store starts over.
constexpr size_t kept_policy_limit = 100000;
never_destroyed<std::unordered_map<str, srv_register_policy, str_hash>> kept_policies_storage;
std::unordered_map<str, srv_register_policy, str_hash>& kept_policies = kept_policies_storage.value;

// The connection kinds whose requests the control half may let through
// without a password (a browser phone on the web interface's WebSocket, a
// REST client): their policy is asked for every Call-ID.
bool may_waive_password(const str& connection)
{
    const str kind = connection.field(0, ':');
    return kind == "rest" || kind == "tcp" || kind == "tls";
}

void answer(const sip_message& request, int status, const char* reason)
{
    send_packet(sip_message::make_response(status, str(reason), request));
}

// The binding keys of a bound Contact, as the registrar tells its rows
// apart (pbx/registrar/registrar.cpp, find_existing_row): the Path hops and the
// Contact's URI (RFC 3261 10.3: a binding is its URI, whatever header
// parameters come with it), the Contact's instance, and, for a Contact that
// names no instance and comes without Path, the socket it came from with
// the Contact's address: a phone that restarts on its port under a new
// Contact user replaces its own binding. All begin with the address of
// record.
std::array<str, 3> binding_keys_for(const str& aor, const std::vector<name_addr>& hops, const name_addr& bound,
                                    const sip_transport& transport, const ip_address& source,
                                    const str& socket_key = str())
{
    std::array<str, 3> keys;
    const sip_uri& uri = bound.get_uri();
    str by_contact = aor;
    by_contact.append_cstr("\nc");
    for (const name_addr& hop : hops) {
        by_contact.append(hop.get_text());
        by_contact.append_cstr(",");
    }
    by_contact.append(uri.to_text());
    keys[0] = by_contact;
    const str instance = bound.get_param(param_instance);
    if (!instance.is_empty()) {
        str by_instance = aor;
        by_instance.append_cstr("\ni");
        by_instance.append(instance);
        keys[1] = by_instance;
    } else if (hops.empty() && !uri.get_host().is_empty()) {
        str by_socket = aor;
        by_socket.append_cstr("\ns");
        // The record's address key when it has one: the same text, made
        // when its source was listed.
        by_socket.append(socket_key.is_empty() ? address_key(transport, source) : socket_key);
        by_socket.append_cstr("\n");
        by_socket.append(uri.get_scheme().to_lower());
        by_socket.append_cstr(":");
        by_socket.append(uri.get_host());
        by_socket.append_cstr(":");
        by_socket.append(uri.get_port());
        by_socket.append_cstr(";");
        by_socket.append(uri.get_param(param_transport).to_lower());
        keys[2] = by_socket;
    }
    return keys;
}

// The keys of a REGISTER's bound Contact; all empty when the request binds
// no Contact.
std::array<str, 3> binding_keys_of(srv_registration& registration, const sip_message& request)
{
    for (const name_addr& contact : request.contact) {
        const str scheme = contact.get_uri().get_scheme();
        if ((scheme.equals_nocase("sip") || scheme.equals_nocase("sips")) &&
            contact.get_uri().get_param(param_expires) != "0")
            return binding_keys_for(registration_policy_key(registration, &request), request.path, contact,
                                    registration.transport, registration.source, registration.source_key);
    }
    return {};
}

// Whether the record may give up its binding to a newer Call-ID: an
// answered registration with nothing waiting for the registrar.
bool may_be_replaced(const srv_registration& registration)
{
    return registration.answered && registration.event.is_empty() && registration.held_requests.empty() &&
           registration.pending_requests.empty();
}

}  // namespace

std::unordered_map<str, srv_registration, str_hash>& reg_ins = registrations_storage.value;
registration_address_index& ipadr2regs = addresses_storage.value;

size_t registration_address_index::pair_hash::of(const str& first, const str& second)
{
    const str_hash hash;
    return hash(first) * 31 + hash(second);
}

void registration_address_index::add(const str& key, const str& call_id)
{
    auto [place, added] = places.try_emplace({key, call_id}, none.end());
    if (!added)
        return;
    entries_type& listed = per_key[key];
    listed.emplace_back(key, call_id);
    place->second = std::prev(listed.end());
}

void registration_address_index::remove(const str& key, const str& call_id)
{
    const auto place = places.find(pair_view(key, call_id));
    if (place == places.end())
        return;
    const auto listed = per_key.find(key);
    if (listed != per_key.end()) {
        listed->second.erase(place->second);
        if (listed->second.empty())
            per_key.erase(listed);
    }
    places.erase(place);
}

std::pair<registration_address_index::iterator, registration_address_index::iterator>
registration_address_index::equal_range(const str& key)
{
    const auto listed = per_key.find(key);
    if (listed == per_key.end())
        return {none.end(), none.end()};
    return {listed->second.begin(), listed->second.end()};
}

registration_address_index::iterator registration_address_index::find(const str& key)
{
    const auto listed = per_key.find(key);
    return listed == per_key.end() ? none.end() : listed->second.begin();
}

size_t registration_address_index::count(const str& key) const
{
    const auto listed = per_key.find(key);
    return listed == per_key.end() ? 0 : listed->second.size();
}

void registration_address_index::clear()
{
    places.clear();
    per_key.clear();
}

int64_t registrations_dispatched = 0;

str register_policy_key(const name_addr& from)
{
    const sip_uri& uri = from.get_uri();
    str key = uri.get_user_or_number();
    key.append_cstr("@");
    key.append(uri.get_host());
    return key;
}

str registration_policy_key(srv_registration& registration, const sip_message* request)
{
    if (!registration.policy_key.is_empty())
        return registration.policy_key;
    const bool same_from = request && request->from.get_text() == registration.from.get_text();
    // Made by appending, so in a block of its own: no view of the request
    // that would keep its packet.
    const str key = register_policy_key(same_from ? request->from : registration.from);
    if (registration.has_from)
        registration.policy_key = key;
    return key;
}

bool apply_kept_register_policy(srv_registration& registration, const sip_message& request)
{
    if (kept_policies.empty() || may_waive_password(request.connection))
        return false;
    const auto found = kept_policies.find(registration_policy_key(registration, &request));
    if (found == kept_policies.end())
        return false;
    const srv_register_policy& policy = found->second;
    registration.policy_known = true;
    registration.policy_asked = true;
    registration.allowed = true;
    registration.log_domain = policy.domain;
    registration.check_addresses = policy.check_addresses;
    registration.check_realm = policy.check_realm;
    registration.credentials = policy.credentials;
    registration.policy_stamp = policy.stamp;
    return true;
}

void keep_register_policy(const str& key, const srv_register_policy& policy)
{
    if (kept_policies.size() >= kept_policy_limit && kept_policies.find(key) == kept_policies.end())
        kept_policies.clear();
    kept_policies[key] = policy;
}

void forget_register_policy(const str& key)
{
    kept_policies.erase(key);
}

void forget_register_policies()
{
    kept_policies.clear();
}

int kept_register_policy_count()
{
    return int(kept_policies.size());
}

void claim_registration_binding(srv_registration& registration, const sip_message& request)
{
    if (!registration.event.is_empty() || request.method != sip_names::register_)
        return;
    const std::array<str, 3> keys = binding_keys_of(registration, request);
    if (keys[0].is_empty())
        return;
    if (keys != registration.binding_keys) {
        release_registration_bindings(registration);
        registration.binding_keys = keys;
    }
    for (const str& key : keys) {
        if (key.is_empty())
            continue;
        auto held = bindings.find(key);
        if (held != bindings.end() && held->second == registration.call_id)
            continue;
        if (held != bindings.end()) {
            const str older = held->second;
            auto record = reg_ins.find(older);
            if (record != reg_ins.end() && may_be_replaced(record->second)) {
                PBX_LOG_DOMAIN(fac_register, 7, registration.log_domain, "Registration %s replaced by %s",
                               format_arg_str(older), format_arg_str(registration.call_id));
                registration_expired(record);
            }
        }
        bindings[key] = registration.call_id;
    }
}

void release_registration_bindings(const srv_registration& registration)
{
    for (const str& key : registration.binding_keys) {
        if (key.is_empty())
            continue;
        auto held = bindings.find(key);
        if (held != bindings.end() && held->second == registration.call_id)
            bindings.erase(held);
    }
}

int registration_binding_count()
{
    return int(bindings.size());
}

void forget_registration_bindings()
{
    bindings.clear();
}

void unlist_registration_address(const str& key, const str& call_id)
{
    ipadr2regs.remove(key, call_id);
}

void clear_registration_addresses()
{
    ipadr2regs.clear();
}
int32_t last_registration_kind = 0;

str address_key(const sip_transport& transport, const ip_address& address)
{
    return address.to_transport_string(transport);
}

bool srv_registration_exists(const str& call_id)
{
    return reg_ins.count(call_id) > 0;
}

bool srv_registration_address_known(const str& key)
{
    return ipadr2regs.count(key) > 0;
}

bool srv_registration_answered_at(const sip_message& request)
{
    auto range = ipadr2regs.equal_range(address_key(request.transport, request.remote));
    for (auto it = range.first; it != range.second; ++it) {
        auto r = reg_ins.find(it->second);
        if (r != reg_ins.end() && r->second.answered && r->second.event.is_empty())
            return true;
    }
    return false;
}

str srv_registration_aor_of(const sip_message& request)
{
    auto range = ipadr2regs.equal_range(address_key(request.transport, request.remote));
    for (auto it = range.first; it != range.second; ++it) {
        auto r = reg_ins.find(it->second);
        if (r != reg_ins.end() && r->second.answered &&
            r->second.from.get_uri() == request.from.get_uri())
            return r->second.from.get_uri().to_text();
    }
    return str();
}

str find_registration_of_request(const sip_message& request)
{
    str found;
    int matches = 0;
    const str user = request.from.get_uri().get_user();
    auto range = ipadr2regs.equal_range(address_key(request.transport, request.remote));
    for (auto it = range.first; it != range.second; ++it) {
        auto r = reg_ins.find(it->second);
        if (r == reg_ins.end() || !r->second.event.is_empty() ||
            r->second.from.get_uri().get_user() != user)
            continue;
        found = r->first;
        matches++;
    }
    if (matches > 1)
        PBX_LOG(fac_sip, 5, "Cannot determine from what registration the request was sent");
    return found;
}

const srv_registration* find_sender_registration(const sip_message& request)
{
    const srv_registration* found = nullptr;
    int matches = 0;
    const str user = request.from.get_uri().get_user();
    auto range = ipadr2regs.equal_range(address_key(request.transport, request.remote));
    for (auto it = range.first; it != range.second; ++it) {
        auto r = reg_ins.find(it->second);
        if (r == reg_ins.end() || !r->second.answered || !r->second.event.is_empty() ||
            r->second.from.get_uri().get_user() != user)
            continue;
        found = &r->second;
        matches++;
    }
    if (matches > 1)
        PBX_LOG(fac_sip, 5, "Cannot determine from what registration the request was sent");
    return found;
}

void authenticate_by_transport(sip_message& request)
{
    if (request.transport.kind != 3)
        return;
    const str preferred = request.get_header(str("P-Preferred-Identity"), str());
    const name_addr identity = preferred.is_empty() ? request.from : name_addr(preferred);
    auto range = ipadr2regs.equal_range(address_key(request.transport, request.remote));
    for (auto it = range.first; it != range.second; ++it) {
        auto r = reg_ins.find(it->second);
        if (r == reg_ins.end() || !r->second.answered)
            continue;
        if (identity.get_uri() == r->second.from.get_uri() && r->second.auth_countdown > 0) {
            request.transport_authenticated = true;
            PBX_LOG_DOMAIN(fac_sip, 8, r->second.log_domain, "Packet authenticated by transport layer");
            return;
        }
    }
}

// A Contact whose URI has no scheme (RFC 3986 section 3.1: a letter, then
// letters, digits, "+", "-" and "."), or a byte that no URI holds (section
// 2: controls, blanks and bytes above 0x7e), is a malformed request rather
// than one the registrar cannot serve.
static bool contact_is_malformed(const name_addr& contact)
{
    const str text = contact.get_uri().to_text();
    const str scheme = contact.get_uri().get_scheme();
    if (scheme.is_empty() || text.is_empty())
        return true;
    const unsigned char* c = scheme.bytes();
    auto letter = [](unsigned char x) { return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z'); };
    if (!letter(c[0]))
        return true;
    for (int i = 1; i < scheme.length(); i++)
        if (!letter(c[i]) && !(c[i] >= '0' && c[i] <= '9') && c[i] != '+' && c[i] != '-' && c[i] != '.')
            return true;
    const unsigned char* b = text.bytes();
    for (int i = 0; i < text.length(); i++)
        if (b[i] < 0x21 || b[i] > 0x7e)
            return true;
    return false;
}

void dispatch_registration(sip_message& request, bool to_tag_was_empty)
{
    const bool is_register = request.method == sip_names::register_;
    int usable = 0;
    bool star = false;
    for (const name_addr& contact : request.contact) {
        if (contact.get_text().trim(blanks) == "*") {
            star = true;
            continue;
        }
        const str scheme = contact.get_uri().get_scheme();
        if ((scheme.equals_nocase("sip") || scheme.equals_nocase("sips")) &&
            contact.get_uri().get_param(param_expires) != "0")
            usable++;
    }
    int kind = registration_bind;
    if (is_register && star) {
        // RFC 3261 10.2.2: "*" only alone and only with Expires 0.
        if (request.contact.size() != 1 || request.expires.trim(blanks) != "0") {
            answer(request, 400, "Invalid Wildcard Contact");
            return;
        }
        kind = registration_remove_all;
    } else if (is_register && request.contact.empty()) {
        kind = registration_query;
    } else if (usable != 1) {
        bool malformed = false;
        for (const name_addr& contact : request.contact)
            malformed = malformed || (contact.get_text().trim(blanks) != "*" && contact_is_malformed(contact));
        if (star)
            answer(request, 200, "Ok");
        else if (malformed)
            answer(request, 400, "Bad Contact");
        else if (request.contact.empty())
            // RFC 6665 section 4.1.1: a SUBSCRIBE carries its Contact.
            answer(request, 400, "Missing Contact");
        else
            answer(request, 500, "Expecting One Contact");
        return;
    }
    auto found = reg_ins.find(request.call_id);
    if (found == reg_ins.end() && request.method == sip_names::subscribe && !to_tag_was_empty) {
        const str setting_text = srv_read_registry(setting::resubscribe);
        if (setting_text != "false") {
            int seconds = setting_text.to_int();
            if (seconds < 1)
                seconds = 3600;
            sip_message response = sip_message::make_response(410, str("Gone"), request);
            response.add_header(str("Retry-After"), str(seconds, 0));
            send_packet(std::move(response));
            return;
        }
    }
    srv_registration& registration =
        found != reg_ins.end() ? found->second : reg_ins[owned_text(request.call_id)];
    registrations_dispatched++;
    last_registration_kind = kind;
    // A "*" beside a usable Contact of another method still reads as a
    // removal to the handling, as registration_kind_of has it.
    handle_register_request(registration, request, star ? int(registration_remove_all) : kind);
}

int registration_kind_of(const sip_message& request)
{
    for (const name_addr& contact : request.contact)
        if (contact.get_text().trim(blanks) == "*")
            return registration_remove_all;
    if (request.method == sip_names::register_ && request.contact.empty())
        return registration_query;
    return registration_bind;
}

// Re-indexes the record's source address and transport, and reports a
// change of address of an answered registration.
static void note_authenticated_source(srv_registration& r, const str& call_id, const sip_message& request)
{
    const bool had_address = !r.source.is_empty();
    if (had_address && (r.transport != request.transport || r.source.differs(request.remote))) {
        if (r.answered) {
            const str aor = request.from.get_uri().to_text();
            const str subject = format("Address change for %s", format_arg_str(aor));
            const str text = format("Source address for %s has changed from %s:%s to %s:%s", format_arg_str(aor),
                                    format_arg_str(r.transport.name()), format_arg_str(r.source.to_string()),
                                    format_arg_str(request.transport.name()),
                                    format_arg_str(request.remote.to_string()));
            if (is_log_enabled(fac_register, 3))
                log_add_message_global(fac_register, 3, r.log_domain, text, hide_log_secrets(request.text));
            if (request.method == sip_names::register_ && !request.webrtc)
                hooks::admin_email(r.log_domain, str("email_address_change"), subject, text,
                                   hide_log_secrets(request.text));
        }
        ipadr2regs.remove(r.source_key.is_empty() ? address_key(r.transport, r.source) : r.source_key, call_id);
        r.source_key = str();
    }
    r.transport = request.transport;
    r.source = request.remote;
    if (r.source_key.is_empty())
        r.source_key = address_key(r.transport, r.source);
    ipadr2regs.add(r.source_key, call_id);
}

void registration_authenticated(const str& call_id, const sip_message& request)
{
    auto found = reg_ins.find(call_id);
    if (found == reg_ins.end())
        return;
    note_authenticated_source(found->second, call_id, request);
}

void registration_authenticated(srv_registration& registration, const sip_message& request)
{
    note_authenticated_source(registration, registration.call_id, request);
}

namespace {

// The first CSeq of the NOTIFYs of a record made again after a restart.
// The subscriber counted the dialog's NOTIFYs before it (RFC 3261 12.2.1.1:
// each request of a dialog has a higher CSeq than the one before), and
// nothing kept that count; the seconds since 2020 only grow, stay far above
// any count a dialog of the last run reached, and below 2^31 until 2088.
int32_t restored_notify_cseq()
{
    const int64_t since = int64_t(time(nullptr)) - 1577836800;
    return since > 0 && since < 0x7fff0000 ? int32_t(since) : 1;
}

// Whether the Contact's address is the source's: a phone reached where it
// sends from; otherwise (a NAT between) requests must follow the flow.
bool contact_is_source(const sip_uri& uri, const ip_address& source)
{
    const str host = uri.get_host();
    if (!is_address_literal(host))
        return false;
    const str port = uri.get_port();
    const int number = port.is_empty() ? 5060 : (port.is_digits() && port.length() <= 5 ? port.to_int() : -1);
    return parse_ip(host) == source.ip && number == source.port;
}

// Whether the text names a connection that a peer opened to the process
// (or a stream inside a tunnel): its number was the former process's and
// may now name another peer's connection.
bool names_former_connection(const str& connection)
{
    const str kind = connection.field(0, ':');
    return kind == "tcp" || kind == "tls" || kind == "ttc" || kind == "ttl";
}

}  // namespace

bool restore_srv_registration(const saved_registration& saved)
{
    srv_run_mutex.must_own("restore_srv_registration", 0);
    if (saved.call_id.is_empty() || saved.seconds_left <= 0 || saved.source.is_empty() ||
        !saved.transport.is_set() || reg_ins.count(saved.call_id) != 0)
        return false;
    std::vector<name_addr> route;
    parse_name_addr_list(route, saved.contacts);
    if (route.empty())
        return false;
    const str scheme = route.back().get_uri().get_scheme();
    if (!scheme.equals_nocase("sip") && !scheme.equals_nocase("sips"))
        return false;
    srv_registration& r = reg_ins[owned_text(saved.call_id)];
    r.call_id = owned_text(saved.call_id);
    r.from = name_addr(owned_text(saved.from));
    r.has_from = !saved.from.is_empty();
    r.to = name_addr(owned_text(saved.to));
    r.has_to = !saved.to.is_empty();
    const str tag = r.to.get_tag();
    r.to_tag = is_token(tag) ? owned_text(tag) : str();
    r.event = owned_text(saved.event);
    for (const name_addr& hop : route)
        r.route.push_back(name_addr(owned_text(hop.get_text())));
    r.source = saved.source;
    r.transport = saved.transport;
    // The phone's connection ended with the former process: its requests
    // go out as to a phone without one until it connects again.
    if (!names_former_connection(saved.connection))
        r.connection_id = owned_text(saved.connection);
    r.user_agent = owned_text(saved.user_agent);
    r.login_user = owned_text(saved.login_user);
    r.log_domain = saved.domain;
    // Answered before the restart; its next request is asked about and
    // authenticated like a new one, which also lists its address again.
    r.answered = true;
    r.use_flow = r.transport.is_udp() && !contact_is_source(r.route.back().get_uri(), r.source);
    const int grace = srv_registry_cell(setting::reg_grace).to_int();
    r.granted_expires = saved.seconds_left - grace > 0 ? saved.seconds_left - grace : 1;
    r.notify_cseq = restored_notify_cseq();
    r.expiry_timer.callback(sip_timer_queue, seconds_to_ns(saved.seconds_left),
                            callback_argument(registration_expiry_due, r.call_id));
    if (r.event.is_empty()) {
        const std::vector<name_addr> hops(r.route.begin(), r.route.end() - 1);
        // The kept row named the instance; a name-addr of the Contact with
        // it gives the keys the phone's next REGISTER will claim.
        name_addr bound = r.route.back();
        if (!saved.instance.is_empty())
            bound.set_param(str("+sip.instance"), saved.instance);
        r.binding_keys = binding_keys_for(registration_policy_key(r), hops, bound, r.transport, r.source);
        for (const str& key : r.binding_keys)
            if (!key.is_empty() && bindings.count(key) == 0)
                bindings[key] = r.call_id;
    }
    PBX_LOG_DOMAIN(fac_register, 7, r.log_domain, "Registration %s kept across the restart for %d seconds",
                   format_arg_str(r.call_id), format_arg_int(saved.seconds_left));
    return true;
}
