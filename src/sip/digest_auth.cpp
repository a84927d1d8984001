#include "sip/digest_auth.h"

#include <iterator>
#include <utility>

#include "core/random.h"
#include "core/text_util.h"
#include "crypto/digest_response.h"
#include "crypto/secret_compare.h"
#include "media/call_port.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "sip/srv_trunk.h"
#include "sip/user_agent_text.h"
#include "net/sip/text_helpers.h"
#include "sip/transaction.h"
#include "sip/trunk_identify.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"

namespace {

// Names every check looks up, made once: a str built from a C string takes
// a pool block each time.
const str param_username("username");
const str param_uri("uri");
const str param_nonce("nonce");
const str param_response("response");
const str param_qop("qop");
const str param_nc("nc");
const str param_cnonce("cnonce");
const str name_authorization("Authorization");
const str name_user_agent("User-Agent");
const str name_www_authenticate("WWW-Authenticate");
const str reason_authentication_required("Authentication Required");
const str blanks(" \t");
const str line_blanks(" \t\r\n");

// quote_string's text appended in place: realms, nonces and URIs hold
// nothing to escape and go in without a value of their own.
void append_quoted(str& out, const str& text)
{
    const unsigned char* p = text.bytes();
    const int n = text.length();
    for (int i = 0; i < n; i++) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\' || (c < 0x20 && c != '\t') || c == 0x7f) {
            out.append(quote_string(text));
            return;
        }
    }
    out.append_char('"');
    out.append(text);
    out.append_char('"');
}

str random_hex(int length)
{
    static const char digits[] = "0123456789abcdef";
    uint8_t bytes[32];
    random_fill(bytes, size_t(length));
    // Made in one piece: a value grown a byte at a time moves to a larger
    // block several times, and a nonce goes with every challenge.
    char text[32];
    for (int i = 0; i < length; i++)
        text[i] = digits[bytes[i] & 15];
    return str(text, length);
}

bool empty_passwords_allowed()
{
    return srv_registry_cell(setting::allow_empty_passwords) == "true";
}

void send_refusal(const sip_message& request, int code, const str& reason, const str& header, const str& value)
{
    sip_message response = sip_message::make_response(code, reason, request);
    // RFC 3261 8.2.6.2: every final response carries a To tag; a call
    // port's request has one already, an out-of-dialog request gets one.
    if (response.to.get_tag().is_empty())
        response.to.set_tag(random_id(10));
    if (!header.is_empty())
        response.add_header(header, value);
    const str agent = get_user_agent();
    if (!agent.is_empty())
        response.add_header(name_user_agent, agent);
    send_packet(std::move(response));
}

// The 401 after a failed check: a known nonce means the client answered a
// live challenge with the wrong password, which a new challenge would not
// mend; anything else gets a fresh nonce. The refusal says nothing about
// the password: a "password does not match" would tell a guesser that the
// account exists, since a missing one is challenged with a password nobody
// knows and refused the same way.
void send_challenge(sip_message& request, str_pair_map& nonces, const str& realm, bool nonce_known)
{
    if (nonce_known) {
        send_refusal(request, 401, reason_authentication_required, str(), str());
        return;
    }
    const str nonce = issue_nonce(nonces);
    const str uri = request_uri_text(request);
    str challenge;
    challenge.reserve(realm.length() + nonce.length() + uri.length() + 64);
    challenge.append_cstr("Digest realm=");
    append_quoted(challenge, realm);
    challenge.append_cstr(",nonce=");
    append_quoted(challenge, nonce);
    challenge.append_cstr(",domain=");
    append_quoted(challenge, uri);
    challenge.append_cstr(",algorithm=MD5");
    send_refusal(request, 401, reason_authentication_required, name_www_authenticate, challenge);
}

// Whether any Authorization value of the request proves this password.
bool any_authorization_passes(const sip_message& request, str_pair_map& nonces, const str& realm, const str& user,
                              const str& password, bool& nonce_known)
{
    const std::vector<str> values = request.get_header_values(name_authorization, str(), false, ',');
    // A request that answers no challenge (the first of every dialog)
    // needs no Request-URI.
    if (values.empty())
        return false;
    const str uri = request_uri_text(request);
    for (const str& value : values)
        if (check_authorization(value, request.method, uri, realm, user, password, nonces, nonce_known))
            return true;
    return false;
}

}  // namespace

str make_nonce()
{
    return random_hex(32);
}

str make_cnonce()
{
    return random_hex(8);
}

str request_uri_text(const sip_message& request)
{
    if (request.is_request && !request.text.is_empty()) {
        // The second word of the start line (up to its first CR or LF,
        // words apart by blanks or tabs), cut from the text over its bytes:
        // each challenge and each answer to one reads it, and a line cut
        // first and then split into words would cost two values for one.
        const unsigned char* p = request.text.bytes();
        const int n = request.text.length();
        int line_end = 0;
        while (line_end < n && p[line_end] != '\r' && p[line_end] != '\n')
            line_end++;
        const int i = second_word_start(p, line_end);
        int j = i;
        while (j < line_end && p[j] != ' ' && p[j] != '\t')
            j++;
        if (j > i)
            return request.text.substr(i, j - i);
    }
    return request.request_uri.to_text();
}

str issue_nonce(str_pair_map& nonces)
{
    while (nonces.size() > nonce_store_limit)
        nonces.erase(nonces.begin());
    str nonce = make_nonce();
    nonces[nonce] = std::make_pair(str(), str());
    return nonce;
}

bool check_authorization(const str& value, const str& method, const str& request_uri, const str& realm,
                         const str& user, const str& password, str_pair_map& nonces, bool& nonce_known)
{
    // The scheme word is not examined: the parameters decide.
    const str params = value.trim(blanks).words_from(1, blanks);
    static const str* const names[] = {&param_username, &param_uri,  &param_nonce, &param_response,
                                       &param_qop,      &param_nc,   &param_cnonce};
    str fields[std::size(names)];
    get_list_params(params, names, fields, int(std::size(names)), ',');
    const str& username = fields[0];
    str uri = fields[1];
    if (uri.is_empty())
        uri = request_uri;
    else if (uri != request_uri)
        return false;  // RFC 7616 3.4.6: an answer for another resource
    if (!username.is_empty() && username != user)
        return false;
    auto entry = nonces.find(fields[2]);
    nonce_known = entry != nonces.end();
    if (!nonce_known)
        return false;
    const str& nonce = entry->first;
    const str& response = fields[3];
    const str& qop = fields[4];
    if (qop.is_empty()) {
        // Without a nonce count a nonce can only be trusted once.
        const bool match =
            secrets_equal(digest_response(nonce, user, realm, password, method, uri, str(), str(), str()), response);
        nonces.erase(entry);
        return match;
    }
    const str& nc = fields[5];
    const str& cnonce = fields[6];
    std::pair<str, str>& stored = entry->second;
    if (stored.first.is_empty() && !cnonce.is_empty() && !nc.is_empty()) {
        if (!secrets_equal(digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce), response))
            return false;
        stored = std::make_pair(cnonce, nc);
        return true;
    }
    if (!stored.first.is_empty() && stored.first == cnonce && stored.second < nc) {
        if (!secrets_equal(digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce), response))
            return false;
        stored.second = nc;
        return true;
    }
    // A changed cnonce or a count that does not rise: a replay or a
    // confused client; the nonce is no longer trusted.
    nonce_known = false;
    nonces.erase(entry);
    return false;
}

bool challenge_request(sip_message& request, str_pair_map& nonces, const str& realm, const str& user,
                       const str& password)
{
    if (password.is_empty()) {
        if (empty_passwords_allowed())
            return false;
        send_refusal(request, 403, str("Forbidden"), str(), str());
        return true;
    }
    bool nonce_known = false;
    if (any_authorization_passes(request, nonces, realm, user, password, nonce_known))
        return false;
    send_challenge(request, nonces, realm, nonce_known);
    return true;
}

bool challenge_request_any(sip_message& request, str_pair_map& nonces, const str& realm,
                           const credential_list& credentials)
{
    const bool allow_empty = empty_passwords_allowed();
    bool nonce_known = false;
    for (const auto& [user, password] : credentials) {
        if (password.is_empty() && allow_empty)
            return false;
        if (any_authorization_passes(request, nonces, realm, user, password, nonce_known))
            return false;
    }
    if (credentials.size() == 1 && credentials.front().second.is_empty()) {
        send_refusal(request, 403, str("Forbidden"), str(), str());
        return true;
    }
    send_challenge(request, nonces, realm, nonce_known);
    return true;
}

bool check_auth_addresses(sip_message& request, const str& addresses)
{
    const str list = addresses.trim(line_blanks);
    if (list.is_empty())
        return false;
    if (address_in_list(request.remote.ip, list)) {
        request.transport_authenticated = true;
        return false;
    }
    send_refusal(request, 403, str("Forbidden"), str(), str());
    return true;
}

bool authenticate_port_request(call_port& port, sip_message& request)
{
    if (request.transport_authenticated)
        return false;
    if (port.invite_done && !port.auth_own_dialog)
        return false;
    const str& method = request.method;
    if (method == "ACK")
        return false;
    if (method == "CANCEL" && !port.auth_cancel)
        return false;
    if (method == "BYE" && !port.auth_bye)
        return false;
    if (check_auth_addresses(request, port.auth_addresses))
        return true;
    // A trunk's calls pass unchallenged only from the trunk's own addresses:
    // the line parameter or the domain that may have bound the port to the
    // trunk can be written by anyone, so from elsewhere the request must
    // answer the trunk's credentials. The loopback trunk is our own traffic.
    if (request.transport_authenticated ||
        (!port.trunk.is_empty() && (port.trunk == "lo" || comes_from_trunk(port.trunk, request))))
        return false;
    return challenge_request_any(request, port.auth_nonces, port.auth_realm, port.credentials);
}

bool call_port::authenticate_request(sip_message& request)
{
    return authenticate_port_request(*this, request);
}

bool authenticate_registration(sip_message& request, str_pair_map& nonces, const str& check_addresses,
                               const str& check_realm, const credential_list& credentials)
{
    if (request.transport_authenticated)
        return false;
    if (check_auth_addresses(request, check_addresses))
        return true;
    if (request.transport_authenticated)
        return false;
    return challenge_request_any(request, nonces, check_realm, credentials);
}

bool authenticate_trunk_message(srv_trunk& trunk, sip_message& request)
{
    if (request.transport_authenticated)
        return false;
    const str user = trunk.reg_user.is_empty() ? trunk.reg_account : trunk.reg_user;
    return challenge_request(request, trunk.nonces, request.request_uri.get_host(), user, trunk.reg_pass);
}

bool authenticate_publish(str_pair_map& nonces, const str& user, const str& password, sip_message& request)
{
    if (request.transport_authenticated)
        return false;
    return challenge_request(request, nonces, request.request_uri.get_host(), user, password);
}

str quote_with_backslashes(const str& text)
{
    str out("\"");
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (c < 35 || c > 126 || c == 92)
            out.append_bytes("\\", 1);
        out.append_bytes(&c, 1);
    }
    out.append_bytes("\"", 1);
    return out;
}
