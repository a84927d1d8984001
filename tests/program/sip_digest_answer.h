#pragma once
// For tests that write their SIP by hand: the header values of a received
// message and the Authorization line that answers its digest challenge
// (RFC 2617 without qop, as the program challenges).
#include <string>

#include "core/str.h"
#include "crypto/digest_response.h"

// The value of the first header line of that name (as written, at the
// start of a line), "" when none.
inline std::string sip_header(const std::string& message, const std::string& name)
{
    const std::string key = "\r\n" + name + ": ";
    const size_t at = message.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + key.size();
    return message.substr(from, message.find("\r\n", from) - from);
}

// A quoted parameter of a challenge ("realm", "nonce"), "" when none.
inline std::string challenge_param(const std::string& challenge, const std::string& name)
{
    const std::string key = name + "=\"";
    const size_t at = challenge.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + key.size();
    return challenge.substr(from, challenge.find('"', from) - from);
}

// "Authorization: Digest ...\r\n" answering the WWW-Authenticate of the
// 401 for the method and Request-URI.
inline std::string digest_authorization(const std::string& challenge_response, const std::string& method,
                                        const std::string& uri, const std::string& user, const std::string& password)
{
    const std::string challenge = sip_header(challenge_response, "WWW-Authenticate");
    const std::string realm = challenge_param(challenge, "realm");
    const std::string nonce = challenge_param(challenge, "nonce");
    const str digest = digest_response(str(nonce.c_str()), str(user.c_str()), str(realm.c_str()),
                                       str(password.c_str()), str(method.c_str()), str(uri.c_str()), str(), str(),
                                       str());
    return "Authorization: Digest username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce + "\",uri=\"" +
           uri + "\",response=\"" + std::string(digest.data(), size_t(digest.length())) + "\",algorithm=MD5\r\n";
}
