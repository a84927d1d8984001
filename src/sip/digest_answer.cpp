#include "sip/digest_answer.h"

#include "core/mutex.h"
#include "crypto/digest_response.h"
#include "media/call_port.h"
#include "sip/srv_trunk.h"
#include "system/threads.h"
#include "sip/digest_auth.h"
#include "sip/message.h"
#include "net/sip/text_helpers.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"

namespace {

// One answer value; qop empty for the RFC 2069 form.
str format_answer(const str& realm, const str& nonce, const str& user, const str& password, const str& method,
                  const str& uri, const str& qop, const str& nc, const str& cnonce, const str& opaque)
{
    const str digest = digest_response(nonce, user, realm, password, method, uri, qop, nc, cnonce);
    str value = str("Digest realm=") + quote_string(realm) + ",nonce=" + quote_string(nonce) +
                ",response=" + quote_string(digest) + ",username=" + quote_string(user) + ",uri=" + quote_string(uri);
    if (!qop.is_empty())
        value += str(",qop=") + (qop.contains_char(',') ? quote_string(qop) : qop) + ",nc=" + nc +
                 ",cnonce=" + quote_string(cnonce);
    if (!opaque.is_empty())
        value += str(",opaque=") + quote_string(opaque);
    value += ",algorithm=MD5";
    return value;
}

// Whether the qop list offers "auth": items trimmed, the list ending at
// the first empty item.
bool offers_auth(const str& qop)
{
    for (int i = 0;; i++) {
        const str item = get_list_item(qop, i, ',');
        if (item.is_empty())
            return false;
        if (item == "auth")
            return true;
    }
}

srv_trunk* trunk_of_register(const str& call_id)
{
    return find_from_index(trunk_callid_index, call_id);
}

str next_nc(int32_t& counter)
{
    counter++;
    static const char digits[] = "0123456789abcdef";
    char text[8];
    uint32_t value = uint32_t(counter);
    for (int i = 7; i >= 0; i--) {
        text[i] = digits[value & 15];
        value >>= 4;
    }
    return str(text, 8);
}

}  // namespace

str answer_challenge_header(const str& header_name, const str& call_id, const std::vector<str>& challenges,
                            const str& default_realm, const str& method, const str& uri, const str& user,
                            const str& password, int port_index)
{
    for (const str& challenge : challenges) {
        const str trimmed = challenge.trim(str(" \t\r\n"));
        if (!trimmed.word(0, str(" \t")).equals_nocase("Digest"))
            continue;
        const str params = trimmed.words_from(1, str(" \t"));
        // An answer in MD5 to a SHA-256 challenge could never pass; a later
        // MD5 challenge of the same response (RFC 8760) may.
        const str algorithm = get_list_param(params, str("algorithm"), ',');
        if (!algorithm.is_empty() && !algorithm.equals_nocase("MD5"))
            continue;
        const str nonce = get_list_param(params, str("nonce"), ',');
        str realm = get_list_param(params, str("realm"), ',');
        if (realm.is_empty())
            realm = default_realm;
        const str opaque = get_list_param(params, str("opaque"), ',');
        if (!offers_auth(get_list_param(params, str("qop"), ',')))
            return format_answer(realm, nonce, user, password, method, uri, str(), str(), str(), opaque);

        const str cnonce = make_cnonce();
        if (call_port* port = get_call_port(port_index)) {
            port->digest_qop = str("auth");
            port->digest_nc = 1;
            port->digest_realm = realm;
            port->digest_nonce = nonce;
            port->digest_user = user;
            port->digest_password = password;
            port->digest_opaque = opaque;
            port->authorization_header = header_name;
        }
        if (method == "REGISTER") {
            srv_run_mutex.must_own("answer_challenge_header", 1);
            if (srv_trunk* trunk = trunk_of_register(call_id)) {
                trunk->auth_qop = str("auth");
                trunk->auth_nc = 1;
                trunk->auth_realm = realm;
                trunk->auth_nonce = nonce;
                trunk->auth_username = user;
                trunk->auth_password = password;
                trunk->auth_opaque = opaque;
                trunk->auth_header = header_name;
            }
        }
        return format_answer(realm, nonce, user, password, method, uri, str("auth"), str("00000001"), cnonce,
                             opaque);
    }
    return str();
}

bool answer_challenge(sip_message& request, const std::vector<str>& www, const std::vector<str>& proxy,
                      const str& user, const str& password, int call_port)
{
    const str uri = request.request_uri.to_text();
    const str realm = request.from.get_uri().get_host();
    str value = answer_challenge_header(str("Authorization"), request.call_id, www, realm, request.method, uri, user,
                                        password, call_port);
    if (!value.is_empty()) {
        request.add_header(str("Authorization"), value);
        return true;
    }
    value = answer_challenge_header(str("Proxy-Authorization"), request.call_id, proxy, realm, request.method, uri,
                                    user, password, call_port);
    if (value.is_empty())
        return false;
    request.add_header(str("Proxy-Authorization"), value);
    return true;
}

bool answer_challenge(const sip_message&, sip_message& request, const std::vector<str>& www,
                      const std::vector<str>& proxy, const str& user, const str& password, int call_port)
{
    return answer_challenge(request, www, proxy, user, password, call_port);
}

str port_authorization(call_port& port, const str& method, const str& uri)
{
    if (port.digest_qop.is_empty())
        return str();
    const str nc = next_nc(port.digest_nc);
    return format_answer(port.digest_realm, port.digest_nonce, port.digest_user, port.digest_password, method, uri,
                         port.digest_qop, nc, make_cnonce(), port.digest_opaque);
}

str trunk_authorization(srv_trunk& trunk, const str& method, const str& uri)
{
    if (trunk.auth_qop.is_empty())
        return str();
    const str nc = next_nc(trunk.auth_nc);
    return format_answer(trunk.auth_realm, trunk.auth_nonce, trunk.auth_username, trunk.auth_password, method, uri,
                         trunk.auth_qop, nc, make_cnonce(), trunk.auth_opaque);
}
