#include "server/app_wakeup.h"

#include "core/codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/random.h"
#include "core/tlv_message.h"
#include "crypto/hash.h"
#include "net/http_client.h"
#include "net/http_message.h"
#include "system/registry.h"
#include "system/resource_usage.h"
#include "system/settings_table.h"

namespace {

never_destroyed<std::map<int, fcm_call>> calls_storage;

// Nothing is done with the relay's answer; a failed push leaves the held
// call to its expiry.
void ignore_answer(const str&, const str&, const str&, int, const str&, const http_headers&)
{
}

// The first word of the start line piece (tag 54) of the printed packet.
str packet_method(const str& pieces)
{
    str rest = pieces;
    int tag = 0;
    str value;
    while (tlv_decode_next(rest, tag, value))
        if (tag == 54)
            return value.word(0, str(" "));
    return str();
}

}  // namespace

std::map<int, fcm_call>& fcm_calls = calls_storage.value;

// No public relay is built in: an installation that uses app wake-ups
// names its relay in push_url, and without one nothing leaves the system.
const char* const default_push_url = "https://push-relay.invalid/wakeup";

str token_fingerprint(const str& token)
{
    return hex_encode(sha256_digest(token), false).left(8);
}

str push_installation_code()
{
    static str code;
    if (!code.is_empty())
        return code;
    const str path("push_code");
    code = read_file(path, true).trim(whitespace_str);
    if (code.is_empty()) {
        unsigned char bytes[8];
        random_fill(bytes, sizeof bytes);
        code = hex_encode(str(bytes, int(sizeof bytes)), false);
        write_file(code, path);
    }
    return code;
}

void wake_app_for_packet(int domain, int port, const str& token, const str& pieces, const str& rtp_port,
                         const str& call_id, const str& number, const str& name)
{
    const str method = packet_method(pieces);
    if (method == "INVITE") {
        fcm_call& call = fcm_calls[port];
        call.domain = domain;
        call.port = port;
        call.packet = pieces;
        call.rtp_port = rtp_port;
        call.call_id = call_id;
        call.expiry.callback(job_queue, seconds_to_ns(fcm_call_seconds), callback_argument(expire_fcm_call, port));
        PBX_LOG_DOMAIN(fac_sip, 5, domain, "Wakeup for ID %d from %s (%s)", format_arg_int(port),
                       format_arg_str(number), format_arg_str(call_id));
        push_app_wakeup(domain, token, format("{\"id\":%j}", format_arg_str(str(port, 0))), call_id, number, name);
        return;
    }
    if (method == "CANCEL") {
        auto it = fcm_calls.find(port);
        if (it == fcm_calls.end())
            return;
        PBX_LOG(fac_sip, 5, "Cancel FCM call %d", format_arg_int(port));
        fcm_calls.erase(it);
        push_app_wakeup(domain, token, format("{\"id\":%j,\"action\":\"cancel\"}", format_arg_str(str(port, 0))),
                        call_id, str(), str());
    }
}

void expire_fcm_call(int port)
{
    resource_usage_scope scope("FCM call erase");
    PBX_LOG(fac_sip, 5, "Expiring FCM call %d ", format_arg_int(port));
    fcm_calls.erase(port);
}

void push_app_wakeup(int domain, const str& token, const str& message, const str& call_id, const str& number,
                     const str& name)
{
    if (token.is_empty())
        return;
    // The token lets anyone wake the app: only its fingerprint is logged.
    PBX_LOG_DOMAIN(fac_general, 7, domain, "App wakeup for call with %s %s and token %s", format_arg_str(name),
                   format_arg_str(number), format_arg_str(token_fingerprint(token)));
    str url = ctrl_read_registry(setting::push_url);
    if (url.is_empty())
        url = str(default_push_url);
    const str relay = format("{\"data\":{\"message\":%j,\"forceStart\":\"1\"},\"to\":%j,\"priority\":\"high\"}",
                             format_arg_str(message), format_arg_str(token));
    str body;
    if (!call_id.is_empty())
        body = format("{\"code\":%j,\"message\":%j,\"callid\":%j,\"number\":%j,\"name\":%j}",
                      format_arg_str(push_installation_code()), format_arg_str(relay), format_arg_str(call_id),
                      format_arg_str(number), format_arg_str(name));
    else
        body = format("{\"code\":%j,\"message\":%j}", format_arg_str(push_installation_code()),
                      format_arg_str(relay));
    str scheme, host, path;
    split_url(url, scheme, host, path);
    http_headers headers;
    headers.add(str("Content-Type"), str("application/json"));
    // The body holds the token: it stays out of the HTTP client's log.
    http_client_request_full(domain, str("push"), scheme, host, path, str("POST"), body, headers, ignore_answer,
                             15000, 15000, 10, true, false, str());
}
