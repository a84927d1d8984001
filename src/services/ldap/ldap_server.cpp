#include "services/ldap/ldap_server.h"

#include "core/codec.h"
#include "crypto/secret_compare.h"
#include "pbx/account/account_names.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "services/ldap/ber.h"
#include "services/ldap/ldap_controls.h"
#include "services/ldap/ldap_log.h"
#include "services/ldap/ldap_search.h"
#include "net/sip/text_helpers.h"
#include "system/registry.h"
#include "tls/tls_parameters.h"
#include "net/connection/tcp_connection.h"
#include "pbx/account/login_checks.h"
#include "pbx/account/login_failures.h"

namespace {

const char* const start_tls_oid = "1.3.6.1.4.1.1466.20037";
// RFC 4532.
const char* const who_am_i_oid = "1.3.6.1.4.1.4203.1.11.3";

// The response tag of a request's operation; 0 for the operations without
// a response (unbind, abandon) and for unknown ones.
unsigned char response_tag_of(int operation)
{
    switch (operation) {
    case 0:   // BindRequest
        return 0x61;
    case 3:   // SearchRequest: SearchResultDone
        return 0x65;
    case 6:   // ModifyRequest
    case 8:   // AddRequest
    case 10:  // DelRequest
    case 12:  // ModifyDNRequest
    case 14:  // CompareRequest
        return static_cast<unsigned char>(0x60 | (operation + 1));
    case 23:  // ExtendedRequest
        return 0x78;
    default:
        return 0;
    }
}

// Operations that change or compare entries: the directory is read-only,
// but RFC 4511 4.1.1 wants every request answered so clients never hang.
bool is_refused_operation(int operation)
{
    switch (operation) {
    case 6:   // ModifyRequest
    case 8:   // AddRequest
    case 10:  // DelRequest
    case 12:  // ModifyDNRequest
    case 14:  // CompareRequest
        return true;
    default:
        return false;
    }
}

// "dect_<id>": the number after the prefix names the account by its id.
int dect_account(const str& id_text, const str& password)
{
    if (id_text.is_empty() || !id_text.is_digits() || id_text.length() > 9)
        return 0;
    const int account = id_text.to_int();
    if (account <= 0 || !is_extension(account) || is_account_disabled(account))
        return 0;
    return ldap_check_password(account, password) ? account : 0;
}

// The values of every "dc" component of a DN joined by ".": the domain
// that "cn=41,dc=example,dc=com" names, in the form the directory's own
// entry names carry. Empty when there are fewer than two.
str joined_dc_components(const str& name)
{
    str joined;
    int count = 0;
    const int n = name.length();
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && name.at(i) == '\\') {
            i++;
            continue;
        }
        if (i < n && name.at(i) != ',')
            continue;
        const str component = name.substr(start, i - start).trim(whitespace_str);
        start = i + 1;
        const int equals = component.find_char('=');
        if (equals < 0 || !component.left(equals).trim(whitespace_str).equals_nocase("dc"))
            continue;
        if (count++ > 0)
            joined.append_char('.');
        joined.append(dn_unescape(component.substr_from(equals + 1).trim(whitespace_str)));
    }
    return count >= 2 ? joined : str();
}

// The bound account as an authorization identity (RFC 4513 5.2.1.8): the
// DN that binds it, or empty for an anonymous connection.
str authorization_identity(const tcp_connection& c)
{
    if (c.account_id <= 0)
        return str();
    return format("dn:cn=%s,%s", format_arg_str(dn_escape_value(get_account_name(c.account_id))),
                  format_arg_str(ldap_domain_suffix(get_account_domain(c.account_id))));
}

} // namespace

void ldap_log_extra(int domain, int level, const str& text, const str& extra)
{
    if (is_log_enabled(fac_ldap, level))
        log_add_message_global(fac_ldap, level, domain, text, extra);
    if (domain > 0 && is_domain_log_enabled(fac_ldap, level, domain))
        log_add_message_domain(fac_ldap, level, domain, text, extra);
}

str ldap_response(const str& message_id, unsigned char tag, int code, const str& text)
{
    str result = ber_tlv(0x0a, str(char(code), 1));
    result.append(ber_tlv(0x04, str()));
    result.append(ber_tlv(0x04, text));
    str message = ber_tlv(0x02, message_id);
    message.append(ber_tlv(tag, result));
    return ber_tlv(0x30, message);
}

void ldap_handle_request(tcp_connection& c)
{
    const int64_t limit = ctrl_read_registry(setting::max_tcp_length).to_int64();
    while (!c.input.is_empty() && !c.close_after_response) {
        unsigned char tag = 0;
        str content;
        switch (ber_take(c.input, tag, content, limit)) {
        case ber_status::incomplete:
            return;
        case ber_status::invalid:
            LDAP_LOG(c, 3, "LDAP message with an unsupported length form, closing the connection");
            c.input.clear();
            c.close_after_response = true;
            return;
        case ber_status::complete:
            break;
        default:
            LDAP_LOG(c, 1, "LDAP framing gave an unknown status");
            c.input.clear();
            c.close_after_response = true;
            return;
        }
        if (tag != 0x30) {
            if (is_log_enabled(fac_ldap, 6) || (c.domain_id > 0 && is_domain_log_enabled(fac_ldap, 6, c.domain_id)))
                ldap_log_extra(c.domain_id, 6, format("Could not process LDAP request type %d", format_arg_int(tag)),
                               hex_encode(content, false));
            continue;
        }
        unsigned char id_tag = 0, operation = 0;
        str message_id, request;
        if (!ber_read_tlv(content, id_tag, message_id) || !ber_read_tlv(content, operation, request)) {
            LDAP_LOG(c, 4, "Malformed LDAP message of %d bytes skipped", format_arg_int(content.length()));
            continue;
        }
        const int kind = operation & 0x1f;
        LDAP_LOG(c, 9, "Processing LDAP request type %d (%d bytes)", format_arg_int(kind),
                 format_arg_int(request.length()));
        // A control the client marked critical and that this server cannot
        // honour means the operation must not be performed (RFC 4511
        // 4.1.11); unbind and abandon have no answer to carry that.
        const ldap_request_controls controls = ldap_read_controls(content, kind);
        const unsigned char response_tag = response_tag_of(kind);
        if (response_tag != 0 && (controls.malformed || controls.refused)) {
            if (controls.malformed) {
                LDAP_LOG(c, 4, "Malformed controls in LDAP request type %d", format_arg_int(kind));
                c.send(ldap_response(message_id, response_tag, ldap_protocol_error, str("Malformed controls")));
            } else {
                LDAP_LOG(c, 5, "Unsupported critical control %s in LDAP request type %d",
                         format_arg_str(controls.refused_type), format_arg_int(kind));
                c.send(ldap_response(message_id, response_tag, ldap_unavailable_critical_extension,
                                     str("Critical control not supported")));
            }
            continue;
        }
        switch (kind) {
        case 0:
            ldap_bind(c, message_id, request);
            break;
        case 2:
            ldap_unbind(c, message_id);
            return;
        case 3:
            ldap_search(c, message_id, request, controls.paging);
            break;
        case 23:
            if (ldap_extended(c, message_id, request)) {
                // Bytes sent after the StartTLS request and before the
                // handshake cannot be trusted (RFC 4511 4.14.1).
                c.input.clear();
                return;
            }
            break;
        case 16:
            // AbandonRequest: has no response (RFC 4511 4.11).
            break;
        default:
            if (is_refused_operation(kind))
                c.send(ldap_response(message_id, response_tag, ldap_unwilling_to_perform, str()));
            break;
        }
    }
}

bool ldap_check_password(int account, const str& password)
{
    if (password.is_empty())
        return false;
    const str ldap_pass = get_account_setting(account, "ldap_pass");
    if (!ldap_pass.is_empty() && secrets_equal(ldap_pass, password))
        return true;
    const str sip_pass = get_account_setting(account, "password");
    if (!sip_pass.is_empty() && secrets_equal(sip_pass, password))
        return true;
    const str web_pass = get_account_setting(account, "web_pass");
    if (!web_pass.is_empty() && secrets_equal(web_pass, password))
        return check_second_factor(account, str());
    return false;
}

void ldap_bind(tcp_connection& c, const str& message_id, const str& request)
{
    str rest = request;
    unsigned char tag = 0, authentication = 0;
    str version, name, password;
    bool read = ber_read_tlv(rest, tag, version) && ber_read_tlv(rest, tag, name) &&
                ber_read_tlv(rest, authentication, password);
    auto failed = [&](int code) {
        if (name.is_empty())
            LDAP_LOG(c, 4, "Failed to bind to a user");
        else
            LDAP_LOG(c, 4, "Failed to bind to user %s", format_arg_str(name));
        c.send(ldap_response(message_id, 0x61, code, str()));
    };
    if (!read) {
        name = str();
        return failed(ldap_protocol_error);
    }
    // Only simple authentication ([0]) is offered: a SASL request ([3]) is
    // answered as RFC 4511 4.2.2 says, and is no password tried.
    if ((authentication & 0x1f) == 3)
        return failed(ldap_auth_method_not_supported);
    if (password.is_empty()) {
        if (name.is_empty()) {
            // An anonymous bind (RFC 4513 5.1.1) succeeds and leaves the
            // connection unbound, as a bind starts over (RFC 4511 4.2.1):
            // the root DSE can be read, the directory cannot.
            LDAP_LOG(c, 4, "Failed to bind to a user");
            c.account_id = 0;
            c.domain_id = 0;
            c.send(ldap_response(message_id, 0x61, ldap_success, str()));
            return;
        }
        // A name without a password is an unauthenticated bind, which
        // RFC 4513 5.1.2 has servers refuse: no password was tried.
        return failed(ldap_unwilling_to_perform);
    }
    str domain_text = get_list_param(name, str("dc"), ',');
    str user_text = get_list_param(name, str("cn"), ',');
    int account = 0;
    // The extension whose password the bind offered, and whether it is
    // locked out after failed logins (login_failures.h).
    int named = 0;
    bool locked = false;
    if (domain_text.is_empty() || user_text.is_empty()) {
        const str uid = get_list_param(name, str("uid"), ',');
        if (uid.length() > 5 && uid.left(5).equals_nocase("dect_")) {
            account = dect_account(uid.substr_from(5), password);
        } else {
            domain_text = name.field(0, '\\');
            user_text = name.field(1, '\\');
        }
    }
    if (account == 0) {
        LDAP_LOG(c, 9, "Try to bind to %s@%s", format_arg_str(user_text), format_arg_str(domain_text));
        // The names this directory gives its entries spell the domain as
        // one "dc" component per label. They are tried before the domain
        // of the alias "localhost" stands in for an unknown name, or
        // "cn=41,dc=a,dc=test" would name that domain's 41.
        int domain = find_domain_alias(domain_text);
        if (domain <= 0) {
            const str joined = joined_dc_components(name);
            if (!joined.is_empty())
                domain = find_domain_alias(joined);
        }
        if (domain <= 0)
            domain = find_domain(domain_text);
        account = domain > 0 && !user_text.is_empty() ? find_account(domain, user_text) : 0;
        named = account > 0 && is_extension(account) ? account : 0;
        if (account > 0 && !(is_extension(account) && ldap_check_password(account, password)))
            account = 0;
        else if (account > 0 && (locked = login_locked(login_account::user(account))))
            account = 0;
    }
    if (account > 0 && get_account_setting(account, "euse") == "resident")
        account = 0;
    if (account <= 0) {
        failed(ldap_invalid_credentials);
        // The right password of a locked extension is no guess.
        if (!locked)
            count_login_failure(c, named > 0 ? login_account::user(named) : login_account());
        return;
    }
    c.account_id = account;
    c.domain_id = get_account_domain(account);
    if (named == account)
        login_succeeded(login_account::user(account));
    LDAP_LOG(c, 6, "Successfully bind to user %s", format_arg_str(name));
    note_admin_login(c);
    c.send(ldap_response(message_id, 0x61, ldap_success, str()));
}

void ldap_unbind(tcp_connection& c, const str& message_id)
{
    (void)message_id;
    LDAP_LOG(c, 8, "Unbind request");
    c.socket.discard_output();
    c.input.clear();
    c.close_after_response = true;
}

bool ldap_extended(tcp_connection& c, const str& message_id, const str& request)
{
    str rest = request;
    unsigned char tag = 0;
    str name;
    ber_read_tlv(rest, tag, name);
    if (name == who_am_i_oid) {
        // RFC 4532: the identity in responseValue [11], empty for an
        // anonymous connection.
        str result = ber_tlv(0x0a, str(char(ldap_success), 1));
        result.append(ber_tlv(0x04, str()));
        result.append(ber_tlv(0x04, str()));
        result.append(ber_tlv(0x8b, authorization_identity(c)));
        c.send(ber_tlv(0x30, ber_tlv(0x02, message_id) + ber_tlv(0x78, result)));
        return false;
    }
    if (name != start_tls_oid) {
        LDAP_LOG(c, 5, "Received unknown ExtendedRequest %s", format_arg_str(name));
        c.send(ldap_response(message_id, 0x78, 1, str("Not Supported")));
        return false;
    }
    if (c.is_tls) {
        // TLS inside TLS is not offered (RFC 4511 4.14.1: operationsError
        // would also do; the request simply fails).
        LDAP_LOG(c, 5, "StartTLS on a secure connection refused");
        c.send(ldap_response(message_id, 0x78, 1, str("Already secure")));
        return false;
    }
    LDAP_LOG(c, 7, "Switch to TLS");
    c.send(ldap_response(message_id, 0x78, 0, str("Ok")));
    set_tls_parameters(c.tls);
    if (c.domain_id > 0)
        c.tls.set_domain(get_domain_name(c.domain_id));
    c.tls.set_log_prefix(str("LDAP"));
    c.is_tls = true;
    return true;
}
