// Caller-ID update of a call port: a new identity for the other side goes
// into P-Asserted-Identity of every later message and, when the call rings
// or is answered, out at once by UPDATE or INFO, as the peer's user agent
// and setting no_cid_update allow. SIP timer thread, srv_run_mutex held.
#include <utility>
#include <vector>

#include "core/log.h"
#include "media/call_port.h"
#include "sip/message.h"
#include "sip/port_dialog.h"
#include "sip/srv_trunk.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"
#include "system/threads.h"

namespace {

// (method, lower-case user-agent prefix) rules of no_cid_update, parsed
// again whenever the setting's text changes.
struct cid_rules {
    str text;
    bool parsed = false;
    std::vector<std::pair<str, str>> rules;
};

cid_rules& current_rules()
{
    static cid_rules cache;
    const str text = srv_read_registry(setting::no_cid_update);
    if (cache.parsed && cache.text == text)
        return cache;
    cache.text = text;
    cache.parsed = true;
    cache.rules.clear();
    const str blanks(" \t\r\n");
    str rest = text;
    while (!rest.is_empty()) {
        str rule = rest;
        const int end = rest.find_char(';');
        if (end >= 0) {
            rule = rest.left(end);
            rest = rest.substr_from(end + 1);
        } else {
            rest = str();
        }
        const int colon = rule.find_char(':');
        if (colon < 0)
            continue;
        const str method = rule.left(colon).trim(blanks);
        str prefix = rule.substr_from(colon + 1);
        const int more = prefix.find_char(':');
        if (more >= 0)
            prefix = prefix.left(more);
        prefix = prefix.trim(blanks).to_lower();
        if (method.is_empty() || prefix.is_empty())
            continue;
        cache.rules.emplace_back(method, prefix);
    }
    return cache;
}

const srv_trunk* port_trunk(const call_port& port)
{
    auto found = srvtrunks.find(port.trunk);
    if (found != srvtrunks.end())
        return &found->second;
    for (const auto& [key, trunk] : srvtrunks)
        if (trunk.name == port.trunk)
            return &trunk;
    return nullptr;
}

bool identity_changes(const call_port& port, const str& identity)
{
    if (!port.asserted_identity.is_empty())
        return identity != port.asserted_identity;
    const name_addr next(identity);
    if (next.get_display_name() != port.local_party.get_display_name())
        return true;
    return next.get_uri().get_user_or_number() != port.local_party.get_uri().get_user_or_number();
}

}  // namespace

str cid_update_method(const str& user_agent)
{
    if (user_agent.is_empty())
        return str("update");
    const str agent = user_agent.to_lower();
    for (const auto& [method, prefix] : current_rules().rules)
        if (prefix == "*" || agent.left(prefix.length()) == prefix)
            return method;
    return str("update");
}

str cid_signal_method(const call_port& port)
{
    const str method = cid_update_method(port.peer_user_agent);
    if (port.update_supported && method == "update")
        return str("UPDATE");
    if (method == "none")
        return str();
    return str("INFO");
}

void send_cid(call_port& port, const str& identity, bool signal)
{
    if (!port.trunk.is_empty()) {
        srv_run_mutex.must_own("send_cid", 1);
        const srv_trunk* trunk = port_trunk(port);
        if (trunk && trunk->cid_update.is_empty())
            return;
    }
    const bool changed = identity_changes(port, identity);
    port.asserted_identity = identity;
    if (!signal || !changed)
        return;
    if (port.state_code > 179 || port.ringing_seen) {
        const str method = cid_signal_method(port);
        if (method.is_empty())
            return;
        sip_message request = sip_message::make_request(method, port.local_party, port.remote_party, port.call_id,
                                                        method);
        send_port_request(port, std::move(request));
        return;
    }
    PBX_LOG(fac_media, 9, "Port %d: Could not change CID in state %d", format_arg_int(port.index),
            format_arg_int(port.state_code));
}
