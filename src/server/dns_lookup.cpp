#include "server/dns_lookup.h"

#include "core/hooks.h"
#include "core/tlv_message.h"
#include "net/http_client.h"
#include "net/plain_client.h"
#include "server/loopback_pair.h"
#include "server/srv_bridge.h"
#include "system/bridge/srv_catalogue.h"
#include "sip/dns_resolver.h"
#include "system/resource_usage.h"

int64_t dns_lookups_posted = 0;
str dns_last_lookup_name;
str dns_last_lookup_id;
str dns_last_lookup_type;

namespace {

// The resolver's code of a type text; A for every text not listed.
int type_code(const str& type)
{
    if (type == "srv")
        return dns_srv;
    if (type == "naptr")
        return dns_naptr;
    if (type == "aaaa")
        return dns_aaaa;
    return dns_a;
}

// Answers from the cache when it knows the name (true), else false.
bool answer_from_cache(const str& name, const str& type, const str& key)
{
    const int code = type_code(type);
    const str resolved = server_dns_resolver.canonical_name(name);
    str result;
    // A and AAAA answer one address; SRV and NAPTR the whole record set.
    if (!server_dns_resolver.cache_lookup(resolved, code, result, code != dns_a && code != dns_aaaa))
        return false;
    out_dns_answer(name, type, result, key);
    return true;
}

void request_lookup(const str& name, const str& type, const str& key)
{
    const str resolved = server_dns_resolver.canonical_name(name);
    server_dns_resolver.request_dns(resolved, type_code(type),
                                    callback_argument(dns_lookup_done, type + " " + name, key));
}

}  // namespace

void post_dns_lookup(const str& name, const str& request_id, const str& type)
{
    dns_lookups_posted++;
    dns_last_lookup_name = name;
    dns_last_lookup_id = request_id;
    dns_last_lookup_type = type;
    str elements = bridge_element(dns_fields::name, name);
    if (!type.is_empty())
        bridge_put(elements, dns_fields::type, type);
    bridge_put(elements, dns_fields::key, request_id);
    nastel_post(tlv_encode(cmd_dns_lookup, elements));
}

void soap_dns_lookup(const str& value)
{
    str name;
    str type("a");
    str key;
    str rest = value;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case dns_fields::name.tag: name = element; break;
        case dns_fields::type.tag: type = element; break;
        case dns_fields::key.tag: key = element; break;
        default: break;
        }
    }
    if (!answer_from_cache(name, type, key))
        request_lookup(name, type, key);
}

void dns_lookup_done(const str& type_and_name, const str& key)
{
    const int blank = type_and_name.find_char(' ');
    if (blank < 0)
        return;
    const str type = type_and_name.left(blank);
    const str name = type_and_name.substr_from(blank + 1);
    // The resolver leaves records or, after its last resend, an empty entry
    // in the cache, so asking again ends once the request has ended.
    if (!answer_from_cache(name, type, key))
        request_lookup(name, type, key);
}

void out_dns_answer(const str& name, const str& type, const str& result, const str& key)
{
    str elements = bridge_element(dns_fields::name, name);
    bridge_put(elements, dns_fields::result, result);
    bridge_put(elements, dns_fields::type, type);
    bridge_put(elements, dns_fields::key, key);
    out_post(tlv_encode(evt_dns_answer, elements));
}

void forward_dns_answer(const str& value)
{
    loopback_send_socket.send(value);
}

void handle_dns_response(const str& datagram)
{
    { resource_usage_scope mark("DNS response"); }
    if (datagram.length() < 2)
        return;
    str name, result, type, key;
    str rest = datagram;
    int tag = 0;
    str element;
    while (tlv_decode_next(rest, tag, element)) {
        switch (tag) {
        case dns_fields::name.tag: name = element; break;
        case dns_fields::result.tag: result = element; break;
        case dns_fields::type.tag: type = element; break;
        case dns_fields::key.tag: key = element; break;
        default: break;
        }
    }
    const str kind = key.word(0, str(" "));
    const int blank = key.find_char(' ');
    const str id = blank < 0 ? str() : key.substr_from(blank + 1);
    if (kind == "wc")
        webclient_on_dns_answer(id, type, name, result);
    else if (kind == "pc")
        plain_client_on_dns_answer(id, type, name, result);
    else if (kind == "email")
        hooks::mail_dns_answer(id, type, name, result);
    else if (kind == "pms")
        hooks::pms_dns_answer(id, type, name, result);
    // "imap" has no client in this system yet; any other kind names
    // nobody. Either way the answer is dropped.
}
