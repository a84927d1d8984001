#include "sip/digest_answer.h"

#include "core/codec.h"
#include "core/random.h"
#include "crypto/digest_response.h"
#include "sip/message.h"
#include "sip/text_helpers.h"

namespace {

// A quoted-string value: quotes and backslashes would end it early, and
// line ends would split the header.
bool quotable(const str& text)
{
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        if (c == '"' || c == '\\' || c == '\r' || c == '\n' || c == 0)
            return false;
    }
    return true;
}

// Whether qop offers "auth" (a comma-separated list of tokens).
bool offers_auth(const str& qop)
{
    for (int i = 0;; i++) {
        const str item = get_list_item(qop, i, ',');
        if (item.is_empty())
            return false;
        if (item.equals_nocase("auth"))
            return true;
    }
}

// The header value answering one challenge, or "" when it cannot be
// answered.
str answer_one(const str& challenge, const sip_message& request, const str& user, const str& password)
{
    const str trimmed = challenge.trim(str(" \t"));
    if (!trimmed.left(6).equals_nocase("Digest") || trimmed.length() < 7)
        return str();
    const str params = trimmed.substr_from(6);
    const str realm = get_list_param(params, str("realm"), ',');
    const str nonce = get_list_param(params, str("nonce"), ',');
    const str opaque = get_list_param(params, str("opaque"), ',');
    const str algorithm = get_list_param(params, str("algorithm"), ',');
    const str qop_offer = get_list_param(params, str("qop"), ',');
    if (nonce.is_empty() || (!algorithm.is_empty() && !algorithm.equals_nocase("MD5")))
        return str();
    const str uri = request.request_uri.to_text();
    if (!quotable(user) || !quotable(realm) || !quotable(nonce) || !quotable(opaque) || !quotable(uri))
        return str();
    str qop, nc, cnonce;
    if (offers_auth(qop_offer)) {
        qop = str("auth");
        nc = str("00000001");
        uint8_t bytes[8];
        random_fill(bytes, sizeof bytes);
        cnonce = hex_encode(str(bytes, int(sizeof bytes)), false);
    }
    const str response = digest_response(nonce, user, realm, password, request.method, uri, qop, nc, cnonce);
    str value = str("Digest username=\"") + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce + "\",uri=\"" +
                uri + "\",response=\"" + response + "\",algorithm=MD5";
    if (!opaque.is_empty())
        value += str(",opaque=\"") + opaque + "\"";
    if (!qop.is_empty())
        value += str(",qop=auth,nc=") + nc + ",cnonce=\"" + cnonce + "\"";
    return value;
}

}  // namespace

bool answer_challenge(const sip_message&, sip_message& request, const std::vector<str>& www,
                      const std::vector<str>& proxy, const str& user, const str& password, int)
{
    for (const str& c : www) {
        const str value = answer_one(c, request, user, password);
        if (!value.is_empty()) {
            request.set_header(str("Authorization"), value);
            return true;
        }
    }
    for (const str& c : proxy) {
        const str value = answer_one(c, request, user, password);
        if (!value.is_empty()) {
            request.set_header(str("Proxy-Authorization"), value);
            return true;
        }
    }
    return false;
}
