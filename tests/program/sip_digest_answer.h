#pragma once
// For tests that write their SIP by hand: the header values of a received
// message, the Authorization line that answers its digest challenge
// (RFC 2617 without qop, as the program challenges), a MESSAGE between two
// extensions and the 200 that answers a request.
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

// A MESSAGE of extension 40 to extension 41 of example.com, sent from 40's
// phone at the loopback port.
inline std::string message_40_to_41(int from_port, const std::string& call_id, const std::string& text)
{
    const std::string via_host = "127.0.0.1:" + std::to_string(from_port);
    return "MESSAGE sip:41@example.com SIP/2.0\r\nVia: SIP/2.0/UDP " + via_host + ";branch=z9hG4bK-" + call_id +
           "\r\nFrom: <sip:40@example.com>;tag=im-a\r\nTo: <sip:41@example.com>\r\nCall-ID: " + call_id +
           "\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContact: <sip:40@" + via_host +
           ">\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// The 200 answer of a received request, its To given the tag.
inline std::string answer_ok(const std::string& request, const std::string& to_tag)
{
    std::string out = "SIP/2.0 200 OK\r\n";
    for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"})
        out += std::string(name) + ": " + sip_header(request, name) +
               (std::string(name) == "To" ? ";tag=" + to_tag : "") + "\r\n";
    return out + "Content-Length: 0\r\n\r\n";
}
