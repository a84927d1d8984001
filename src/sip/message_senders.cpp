#include "sip/message_senders.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "core/callback.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/str_hash.h"
#include "core/timer.h"
#include "sip/message.h"
#include "sip/registration_intake.h"
#include "sip/sip_entry.h"
#include "sip/transaction.h"
#include "system/threads.h"

namespace {

// RFC 3261 timer F (64 T1): a client gives up on a MESSAGE after it, so a
// record idle that long has no answer to a challenge left to wait for.
constexpr int64_t record_life_ns = int64_t(32) * 1000000000;
// More senders waiting at once than any installation has phones sending
// from ports they did not register: beyond that a flood is refused rather
// than asking the control half about every one of its Call-IDs.
constexpr size_t record_limit = 256;
// MESSAGEs of one Call-ID held while its policy is asked for.
constexpr size_t held_limit = 10;

struct message_sender {
    bool policy_known = false;
    bool allowed = false;
    bool waived = false;
    int32_t domain = 0;
    str check_addresses;
    str check_realm;
    credential_list credentials;
    str_pair_map nonces;
    std::vector<sip_message> held;
    timeout end_timer;
};

never_destroyed<std::unordered_map<str, message_sender, str_hash>> senders_storage;
std::unordered_map<str, message_sender, str_hash>& senders = senders_storage.value;

void record_ended(const str& call_id)
{
    senders.erase(call_id);
}

void keep_alive(message_sender& sender, const str& call_id)
{
    sender.end_timer.callback(sip_timer_queue, record_life_ns, callback_argument(record_ended, call_id));
}

void refuse(const sip_message& request, int code, const str& reason)
{
    sip_message response = sip_message::make_response(code, reason, request);
    if (code == 503)
        response.add_header(str("Retry-After"), str("5"));
    send_packet(std::move(response));
}

// Asks the control half for the policy of the From, as for a new
// registration; the answer comes back by the Call-ID.
void ask_policy(const sip_message& request)
{
    srv_registration asking;
    asking.call_id = request.call_id;
    hooks::register_unauthenticated(asking, request);
}

}  // namespace

bool authenticate_message_sender(sip_message& request)
{
    srv_run_mutex.must_own("authenticate_message_sender", 1);
    auto found = senders.find(request.call_id);
    if (found == senders.end()) {
        if (senders.size() >= record_limit) {
            PBX_LOG(fac_sip, 4, "MESSAGE from %s refused: %d senders are waiting to prove themselves",
                    format_arg_str(request.remote.to_string()), format_arg_size(senders.size()));
            refuse(request, 503, str("Service Unavailable"));
            return true;
        }
        found = senders.emplace(owned_text(request.call_id), message_sender()).first;
    }
    message_sender& sender = found->second;
    keep_alive(sender, found->first);
    if (!sender.policy_known) {
        // A repeat of a held MESSAGE is the same transaction: held once.
        for (const sip_message& waiting : sender.held)
            if (waiting.cseq == request.cseq)
                return true;
        if (sender.held.empty())
            ask_policy(request);
        if (sender.held.size() >= held_limit) {
            PBX_LOG(fac_sip, 4, "Security has %d pending packets", format_arg_size(sender.held.size() + 1));
            sender.held.erase(sender.held.begin());
        }
        sender.held.push_back(std::move(request));
        return true;
    }
    if (!sender.allowed || (sender.waived && sender.domain == 0)) {
        refuse(request, 403, str("Forbidden"));
        return true;
    }
    if (sender.waived)
        return false;
    request.domain = sender.domain;
    // The address restriction marks a listed source as authenticated for
    // this check only: what the transport proved (TLS) is asked later.
    const bool proven_by_transport = request.transport_authenticated;
    const bool answered = authenticate_registration(request, sender.nonces, sender.check_addresses,
                                                    sender.check_realm, sender.credentials);
    request.transport_authenticated = proven_by_transport;
    return answered;
}

bool set_message_sender_policy(const str& call_id, bool allowed, int domain, bool waived, const str& networks,
                               const str& realm, const credential_list& credentials)
{
    srv_run_mutex.must_own("set_message_sender_policy", 1);
    auto found = senders.find(call_id);
    if (found == senders.end())
        return false;
    message_sender& sender = found->second;
    sender.policy_known = true;
    sender.allowed = allowed;
    sender.waived = waived;
    sender.domain = domain;
    sender.check_addresses = networks;
    sender.check_realm = realm;
    sender.credentials = credentials;
    std::vector<sip_message> held;
    held.swap(sender.held);
    // Each runs the whole dispatch again, now against the policy; the
    // record stays (its nonces answer the challenges that go out now).
    for (sip_message& request : held)
        travel_forward(request);
    return true;
}

int message_sender_count()
{
    return int(senders.size());
}

void clear_message_senders()
{
    senders.clear();
}
