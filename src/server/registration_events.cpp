#include "server/registration_events.h"

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/str_slice.h"
#include "core/tlv_message.h"
#include "net/access_list.h"
#include "server/leg_start.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/message_senders.h"
#include "sip/registration_intake.h"
#include "system/threads.h"

namespace {

void append_if(str& elements, int tag, const str& value)
{
    if (!value.is_empty())
        tlv_append(elements, tag, value);
}

void append_credentials(str& elements, const registration_credentials& credentials)
{
    for (const auto& [user, password] : credentials) {
        tlv_append(elements, reg_tag_user, user);
        tlv_append(elements, reg_tag_password, password);
    }
}

constexpr int max_granted_seconds = 1 << 30;

bool is_true(const str& value)
{
    return value == "true";
}

}  // namespace

// --- Server half: events ---------------------------------------------------

void out_register_unauthenticated(const srv_registration& registration, const sip_message& request)
{
    str elements = tlv_encode(reg_tag_call_id, registration.call_id);
    tlv_append(elements, reg_tag_from, request.from.to_text());
    tlv_append(elements, reg_tag_to, request.to.to_text());
    tlv_append(elements, reg_tag_transport, address_key(request.transport, request.remote));
    tlv_append(elements, reg_tag_connection, request.connection);
    out_post(tlv_encode(evt_register_unauthenticated, elements));
}

void out_register_request(const srv_registration& registration, const sip_message& request,
                          const register_report& report)
{
    // Built in place in one block: every reported request passes here.
    str elements;
    elements.reserve(512 + report.contacts.length() + report.body.length() + registration.user_agent.length());
    tlv_append(elements, reg_tag_connection, registration.connection_id);
    tlv_append(elements, reg_tag_event, registration.event);
    tlv_append(elements, reg_tag_from, report.from_text.is_empty() ? request.from.to_text() : report.from_text);
    tlv_append(elements, reg_tag_to, request.to.to_text());
    tlv_append(elements, reg_tag_call_id, registration.call_id);
    append_if(elements, reg_tag_event_params, registration.event_params);
    elements.append(tlv_encode_unsigned(reg_tag_cseq, report.cseq));
    tlv_append(elements, reg_tag_expires, report.expires);
    tlv_append(elements, reg_tag_contacts, report.contacts);
    tlv_append(elements, reg_tag_address, request.remote.ip);
    tlv_append_int(elements, reg_tag_port, request.remote.port);
    tlv_append(elements, reg_tag_transport, request.transport.name());
    append_if(elements, reg_tag_instance, report.instance);
    append_if(elements, reg_tag_web_contact, report.web_contact);
    append_if(elements, reg_tag_user_agent, registration.user_agent);
    append_if(elements, reg_tag_supported, report.supported);
    append_if(elements, reg_tag_proxy_require, report.proxy_require);
    append_if(elements, reg_tag_body, report.body);
    tlv_append(elements, reg_tag_user, registration.login_user);
    if (registration.policy_stamp != 0)
        tlv_append_int(elements, reg_tag_policy_stamp, registration.policy_stamp);
    out_post(tlv_encode(evt_register_request, elements));
}

void out_registration_update(const str& call_id, uint32_t cseq, const str& expires, const str& body,
                             const ip_address& source, const str& transport_name)
{
    str elements = tlv_encode(reg_tag_call_id, call_id);
    elements.append(tlv_encode_unsigned(reg_tag_cseq, cseq));
    tlv_append(elements, reg_tag_expires, expires);
    tlv_append(elements, reg_tag_body, body);
    tlv_append(elements, reg_tag_address, source.ip);
    tlv_append_int(elements, reg_tag_port, source.port);
    tlv_append(elements, reg_tag_transport, transport_name);
    out_post(tlv_encode(evt_registration_update, elements));
}

void out_registration_removed(const str& call_id)
{
    out_post(tlv_encode(evt_registration_removed, tlv_encode(reg_tag_call_id, call_id)));
}

// --- Server half: commands -------------------------------------------------

void soap_register_policy_set(const str& value)
{
    srv_run_mutex.must_own("soap_register_policy_set", 0);
    str call_id, networks, realm;
    bool allowed = false, no_further_auth = false;
    int domain = 0;
    int64_t stamp = 0;
    std::vector<str> users, passwords;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case reg_tag_call_id: call_id = element; break;
        case reg_tag_allowed: allowed = is_true(element); break;
        // What the record and the kept policy hold is copied out of the
        // command, which the views would otherwise keep whole.
        case reg_tag_networks: networks = owned_text(element); break;
        case reg_tag_realm: realm = owned_text(element); break;
        case reg_tag_user: users.push_back(owned_text(element)); break;
        case reg_tag_password: passwords.push_back(owned_text(element)); break;
        case reg_tag_domain: domain = element.to_int(); break;
        case reg_tag_no_auth: no_further_auth = is_true(element); break;
        case reg_tag_policy_stamp: stamp = element.to_int64(); break;
        default: PBX_LOG(fac_soap, 7, "SetRegisterPolicy: element %d ignored", format_arg_int(tag)); break;
        }
    }
    auto found = reg_ins.find(call_id);
    if (found == reg_ins.end()) {
        // The policy of a MESSAGE's sender asks by the MESSAGE's Call-ID.
        credential_list credentials;
        set_credentials(credentials, users, passwords);
        if (!set_message_sender_policy(call_id, allowed, domain, no_further_auth, networks, realm, credentials))
            PBX_LOG(fac_sip, 4, "SetRegisterPolicy: Call-ID not found");
        return;
    }
    srv_registration& registration = found->second;
    // A policy for a record that has one already: the registrar found that
    // the kept policy the record was authenticated against no longer holds
    // (a changed password, address restriction or account). The requests
    // waiting for its decision prove themselves again against this one.
    const bool renewed = registration.policy_known;
    registration.policy_known = true;
    registration.allowed = allowed;
    registration.log_domain = domain;
    registration.policy_stamp = 0;
    if (no_further_auth)
        registration.auth_countdown = -1;
    else if (renewed)
        registration.auth_countdown = 0;
    if (allowed) {
        registration.check_addresses = networks;
        registration.check_realm = realm;
        set_credentials(registration.credentials, users, passwords);
    }
    const str key = registration_policy_key(registration);
    if (allowed && stamp != 0 && !no_further_auth) {
        srv_register_policy kept;
        kept.domain = domain;
        kept.check_addresses = networks;
        kept.check_realm = realm;
        kept.credentials = registration.credentials;
        kept.stamp = stamp;
        keep_register_policy(key, kept);
    } else {
        forget_register_policy(key);
    }
    std::vector<sip_message> held;
    if (renewed) {
        for (auto& [nonce, state] : registration.kept_policy_nonces)
            registration.nonces.insert_or_assign(nonce, state);
        registration.kept_policy_nonces.clear();
        registration.last_request = {};
        held.swap(registration.pending_requests);
        for (sip_message& request : registration.held_requests)
            held.push_back(request);
        registration.held_requests.clear();
        // What the kept policy let through proves nothing now.
        for (sip_message& request : held)
            request.transport_authenticated = false;
    } else {
        held.swap(registration.held_requests);
    }
    for (sip_message& request : held) {
        // A held request may end the record (a refusal arms a timer, never
        // removes at once), so the record is looked up again each time.
        auto again = reg_ins.find(call_id);
        if (again == reg_ins.end())
            break;
        handle_register_request(again->second, request);
    }
}

void soap_register_response(const str& value)
{
    srv_run_mutex.must_own("soap_register_response", 0);
    str call_id, reason;
    uint32_t cseq = 0;
    int code = 200;
    int expires = 0;
    tlv_view_reader rest(value);
    int tag = 0;
    str element;
    while (rest.next(tag, element)) {
        switch (tag) {
        case reg_tag_call_id: call_id = element; break;
        case reg_tag_cseq: cseq = element.to_unsigned(); break;
        case reg_tag_code: code = element.to_int(); break;
        case reg_tag_reason: reason = element; break;
        case reg_tag_expires: expires = element.to_int(); break;
        default: PBX_LOG(fac_soap, 7, "RegisterResponse: element %d ignored", format_arg_int(tag)); break;
        }
    }
    // Neither a negative nor an absurd grant is a valid expiry; the cap
    // keeps the record's timer (grant plus grace) within its range.
    if (expires < 0)
        expires = 0;
    if (expires > max_granted_seconds)
        expires = max_granted_seconds;
    auto found = reg_ins.find(call_id);
    if (found == reg_ins.end()) {
        PBX_LOG(fac_soap, 7, "RegisterResponse: Can't find Call-ID %s", format_arg_str(call_id));
        return;
    }
    srv_run_mutex.must_own("soap_register_response", 1);
    // The registrar decided: a policy the request proved itself against
    // held, and its nonces are not to come back.
    found->second.kept_policy_nonces.clear();
    register_response(found->second, cseq, code, reason, expires);
}

void soap_restore_registration(const str& value)
{
    srv_run_mutex.must_own("soap_restore_registration", 0);
    saved_registration saved;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case reg_tag_call_id: saved.call_id = element; break;
        case reg_tag_event: saved.event = element; break;
        case reg_tag_from: saved.from = element; break;
        case reg_tag_to: saved.to = element; break;
        case reg_tag_contacts: saved.contacts = element; break;
        case reg_tag_instance: saved.instance = element; break;
        case reg_tag_address: saved.source.ip = element; break;
        case reg_tag_port: saved.source.port = element.is_digits() && element.length() <= 5 ? element.to_int() : 0; break;
        case reg_tag_transport: saved.transport = sip_transport::from_text(element); break;
        case reg_tag_connection: saved.connection = element; break;
        case reg_tag_user_agent: saved.user_agent = element; break;
        case reg_tag_user: saved.login_user = element; break;
        case reg_tag_domain: saved.domain = element.to_int(); break;
        case reg_tag_expires: saved.seconds_left = element.is_digits() && element.length() <= 9 ? element.to_int() : 0; break;
        default: PBX_LOG(fac_soap, 7, "RestoreRegistration: element %d ignored", format_arg_int(tag)); break;
        }
    }
    if (!restore_srv_registration(saved))
        PBX_LOG(fac_register, 5, "Registration %s not kept across the restart: no SIP contact, source or time left",
                format_arg_str(saved.call_id));
}

void soap_set_password(const str& value)
{
    srv_run_mutex.must_own("soap_set_password", 0);
    str call_id;
    std::vector<str> users, passwords;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case reg_tag_password_call_id: call_id = element; break;
        case reg_tag_user: users.push_back(owned_text(element)); break;
        case reg_tag_password: passwords.push_back(owned_text(element)); break;
        default: PBX_LOG(fac_soap, 7, "SetPassword: element %d ignored", format_arg_int(tag)); break;
        }
    }
    auto found = reg_ins.find(call_id);
    if (found == reg_ins.end())
        return;
    set_credentials(found->second.credentials, users, passwords);
    // The next request of the dialog proves the new password; this also
    // ends a policy that asked for no further authentication.
    found->second.auth_countdown = 0;
}

// --- Control half: commands ------------------------------------------------

void set_register_policy(bool allowed, int domain, const register_check_record& check, const str& networks,
                         const str& realm, const registration_credentials& credentials, bool no_further_auth,
                         int64_t policy_stamp)
{
    str elements = tlv_encode(reg_tag_call_id, check.call_id);
    elements.append(tlv_encode_flag(reg_tag_allowed, allowed));
    if (allowed) {
        tlv_append(elements, reg_tag_networks, networks);
        tlv_append(elements, reg_tag_realm, realm);
        append_credentials(elements, credentials);
        tlv_append_int(elements, reg_tag_domain, domain);
        if (no_further_auth)
            elements.append(tlv_encode_flag(reg_tag_no_auth, true));
        if (policy_stamp != 0)
            tlv_append_int(elements, reg_tag_policy_stamp, policy_stamp);
    }
    nastel_post(tlv_encode(cmd_register_policy_set, elements));
}

void send_register_response(const register_request_record& request, uint32_t cseq, int code, const str& reason,
                            int expires)
{
    str elements = tlv_encode(reg_tag_call_id, request.call_id);
    elements.append(tlv_encode_unsigned(reg_tag_cseq, cseq));
    tlv_append_int(elements, reg_tag_code, code);
    tlv_append(elements, reg_tag_reason, reason);
    tlv_append_int(elements, reg_tag_expires, expires);
    nastel_post(tlv_encode(cmd_register_response, elements));
}

void set_srv_password(const str& call_id, const registration_credentials& credentials)
{
    str elements = tlv_encode(reg_tag_password_call_id, call_id);
    append_credentials(elements, credentials);
    nastel_post(tlv_encode(cmd_set_password, elements));
}

void post_saved_registration(const saved_registration& saved)
{
    str elements = tlv_encode(reg_tag_call_id, saved.call_id);
    tlv_append(elements, reg_tag_event, saved.event);
    tlv_append(elements, reg_tag_from, saved.from);
    tlv_append(elements, reg_tag_to, saved.to);
    tlv_append(elements, reg_tag_contacts, saved.contacts);
    if (!saved.instance.is_empty())
        tlv_append(elements, reg_tag_instance, saved.instance);
    tlv_append(elements, reg_tag_address, saved.source.ip);
    tlv_append_int(elements, reg_tag_port, saved.source.port);
    tlv_append(elements, reg_tag_transport, saved.transport.name());
    tlv_append(elements, reg_tag_connection, saved.connection);
    tlv_append(elements, reg_tag_user_agent, saved.user_agent);
    tlv_append(elements, reg_tag_user, saved.login_user);
    tlv_append_int(elements, reg_tag_domain, saved.domain);
    tlv_append_int(elements, reg_tag_expires, saved.seconds_left);
    nastel_post(tlv_encode(cmd_restore_registration, elements));
}

// --- Control half: events --------------------------------------------------

register_check_record decode_register_check(const str& value)
{
    register_check_record record;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case reg_tag_call_id: record.call_id = element; break;
        case reg_tag_from: record.from = element; break;
        case reg_tag_to: record.to = element; break;
        case reg_tag_transport: record.source = element; break;
        case reg_tag_connection: record.connection = element; break;
        default: break;
        }
    }
    return record;
}

register_request_record decode_register_request(const str& value)
{
    register_request_record record;
    tlv_view_reader rest(value);
    int tag = 0;
    int at = 0;
    int length = 0;
    // Each text is cut straight into its field, one view of the event per
    // field: every registration is decoded here.
    const auto text = [&](str& out) { rest.slice(out, at, length); };
    str number;
    const auto number_text = [&]() -> const str& {
        text(number);
        return number;
    };
    while (rest.next_span(tag, at, length)) {
        switch (tag) {
        case reg_tag_connection: text(record.connection); break;
        case reg_tag_event: text(record.event); break;
        case reg_tag_from: text(record.from); break;
        case reg_tag_to: text(record.to); break;
        case reg_tag_call_id: text(record.call_id); break;
        case reg_tag_cseq: record.cseq = number_text().to_unsigned(); break;
        case reg_tag_expires: text(record.expires); break;
        case reg_tag_contacts: text(record.contacts); break;
        case reg_tag_address: text(record.source.ip); break;
        case reg_tag_port: record.source.port = number_text().to_int(); break;
        case reg_tag_transport: text(record.transport); break;
        case reg_tag_instance: text(record.instance); break;
        case reg_tag_web_contact: text(record.web_contact); break;
        case reg_tag_user_agent: text(record.user_agent); break;
        case reg_tag_supported: text(record.supported); break;
        case reg_tag_proxy_require: text(record.proxy_require); break;
        case reg_tag_body: text(record.body); break;
        case reg_tag_user: text(record.login_user); break;
        case reg_tag_policy_stamp: record.policy_stamp = number_text().to_int64(); break;
        // The event parameters are the server half's own business.
        case reg_tag_event_params: break;
        default: break;
        }
    }
    return record;
}

void handle_register_unauthenticated(const str& value)
{
    hooks::decide_register_policy(decode_register_check(value));
}

void handle_register_event(const str& value)
{
    hooks::registration_request(decode_register_request(value));
}

void handle_registration_update(const str& value)
{
    str call_id, expires, body, transport;
    uint32_t cseq = 0;
    ip_address source;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case reg_tag_call_id: call_id = element; break;
        case reg_tag_cseq: cseq = element.to_unsigned(); break;
        case reg_tag_expires: expires = element; break;
        case reg_tag_body: body = element; break;
        case reg_tag_address: source.ip = element; break;
        case reg_tag_port: source.port = element.to_int(); break;
        case reg_tag_transport: transport = element; break;
        default: break;
        }
    }
    const int granted = hooks::registration_request_update(call_id, cseq, expires, body);
    // The phone's exact address stays trusted while it is registered: for
    // the expiry the registrar grants its row, never what the phone asked
    // for; a refresh nothing authenticated (no row) earns no entry.
    const bool address_ok = source.ip.length() == 4 || source.ip.length() == 16;
    if (source.port <= 0 || source.port > 65535 || !address_ok || granted <= 0)
        return;
    add_address_entry(source, source.ip.length() == 4 ? 48 : 144, true, transport == "udp" ? 1 : 2, granted, str());
}

void handle_registration_removed(const str& value)
{
    // Each replaced or expired registration passes here: the elements are
    // walked by their places, and only the Call-ID is cut.
    str call_id;
    tlv_view_reader rest(value);
    int tag = 0;
    int at = 0;
    int length = 0;
    while (rest.next_span(tag, at, length)) {
        if (tag != reg_tag_call_id)
            continue;
        rest.slice(call_id, at, length);
    }
    hooks::delete_registration_by_callid(call_id);
}
