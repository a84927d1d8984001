// find_trunk: the trunk of an incoming request, from the request alone and
// the server half's trunk records.
//
// The sender's address decides: apart from the explicit line parameter and
// the domain-only rule, a trunk is chosen only when the request comes from
// one of its addresses, and the other clues (user, From, domain, called
// number) only decide between the trunks that pass that test. Every search
// visits every trunk once; nothing is cached between requests.
#include <vector>

#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/never_destroyed.h"
#include "core/ip_address.h"
#include "sip/message.h"
#include "sip/srv_trunk.h"
#include "sip/trunk_identify.h"
#include "sip/trunk_registration.h"
#include "sip/user_agent.h"
#include "system/threads.h"

namespace {

// The candidate slots, in the order the decision tries them.
enum slot : int {
    address_and_number,
    address_and_from,
    address_and_user,
    address_port_and_domain,
    address_and_domain,
    address_port,
    address_only,
    domain_name,
    slot_count,
};

struct address_match {
    bool address = false;
    bool address_port = false;
};

// What every trunk's address rules compare with, worked out once per
// request: the source address as text without brackets (IPv6 in its
// shortest form, as ip_address::to_transport_string writes the discovered
// entries), with brackets for IPv6, and with the source port.
struct source_texts {
    str transport;
    str address;
    str bracketed;
    str with_port;
    int port = 0;
    bool ipv6 = false;

    source_texts() = default;
    explicit source_texts(const sip_message& request)
        : transport(request.transport.name()),
          address(ip_to_string(request.remote.ip, false)),
          port(request.remote.port),
          ipv6(request.remote.ip.length() == 16)
    {
        bracketed = ipv6 ? "[" + address + "]" : address;
        with_port = bracketed + ":" + str(port, 0);
    }
};

// The texts of the source asked about last, for its transport, address and
// port: a request coming in is matched against the trunks up to three times
// (its trunk is looked for, its source is checked), always from the same
// source. Server half, under srv_run_mutex.
struct source_texts_memo {
    bool made = false;
    int32_t kind = 0;
    int32_t port = 0;
    str ip;
    source_texts texts;
};
never_destroyed<source_texts_memo> last_source;

const source_texts& source_texts_of(const sip_message& request)
{
    source_texts_memo& last = last_source.value;
    const ip_address& remote = request.remote;
    if (!last.made || last.kind != request.transport.kind || last.port != remote.port || last.ip != remote.ip) {
        last.texts = source_texts(request);
        // A copy of its own: the memo does not keep a message's block.
        last.ip = remote.ip.is_empty() ? str() : str(remote.ip.data(), remote.ip.length());
        last.kind = request.transport.kind;
        last.port = remote.port;
        last.made = true;
    }
    return last.texts;
}

// The resolved targets of the outbound proxy ("udp:192.0.2.1:5060"): only
// entries of the request's transport count; the right host sets the address
// flag, and with port 0 or the source port the address-and-port flag too,
// which ends the walk.
address_match match_trusted(const srv_trunk& t, const source_texts& source, bool log)
{
    address_match m;
    const int prefix = source.transport.length();
    for (const str& entry : t.trusted_addresses) {
        if (entry.length() <= prefix || entry.at(prefix) != ':' || entry.left(prefix) != source.transport)
            continue;
        // The entries are written as the transport text of an address
        // (IPv6 in brackets), so the host is compared in that form.
        const str rest = entry.substr_from(prefix + 1);
        const int host_end = source.bracketed.length();
        if ((rest.length() > host_end && rest.at(host_end) != ':') || rest.left(host_end) != source.bracketed)
            continue;
        m.address = true;
        if (log)
            PBX_LOG(fac_trunk, 9, "Find trunk: Trunk %s matches IP", format_arg_str(t.key));
        const int port = rest.substr_from(host_end + 1).to_int();
        if (port == 0 || port == source.port) {
            m.address_port = true;
            if (log)
                PBX_LOG(fac_trunk, 9, "Find trunk: Trunk %s matches IP and port", format_arg_str(t.key));
            break;
        }
    }
    return m;
}

// The explicit addresses, compared as the discovery stored them: the
// address with the port, or the address alone (IPv6 also in brackets).
address_match match_inbound(const srv_trunk& t, const source_texts& source, bool log)
{
    address_match m;
    m.address_port = t.inbound_addresses.count(source.with_port) > 0;
    m.address = m.address_port || t.inbound_addresses.count(source.address) > 0 ||
                (source.ipv6 && t.inbound_addresses.count(source.bracketed) > 0);
    if (log && m.address)
        PBX_LOG(fac_trunk, 9, "Find trunk: Trunk %s matches IP", format_arg_str(t.key));
    if (log && m.address_port)
        PBX_LOG(fac_trunk, 9, "Find trunk: Trunk %s matches IP and port", format_arg_str(t.key));
    return m;
}

address_match match_address(const srv_trunk& t, const source_texts& source, bool log)
{
    return t.aadr.is_empty() ? match_trusted(t, source, log) : match_inbound(t, source, log);
}

std::vector<str> split_keeping_empty(const str& text, char separator)
{
    std::vector<str> fields;
    int start = 0;
    for (int i = 0; i <= text.length(); i++) {
        if (i == text.length() || text.at(i) == separator) {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return fields;
}

// The "!" form of dial_extension: every item with more than three fields
// whose pattern ends in a trailing digit group decides the number flag by
// whether the tested number holds the pattern's fixed prefix; the last such
// item wins.
void match_expression(const srv_trunk& t, const sip_message& request, const str& user, bool& number)
{
    if (t.dial_extension.at(0) != '!')
        return;
    static const str digit_group("([0-9]+)$");
    for (int i = 0;; i++) {
        const str item = t.dial_extension.word(i, str(" "));
        if (item.is_empty())
            break;
        const std::vector<str> fields = split_keeping_empty(item, '!');
        if (fields.size() <= 3)
            continue;
        const str& pattern = fields[1];
        const str flags = fields[3].to_lower();
        PBX_LOG(fac_trunk, 9, "Find trunk: Try %s for %s", format_arg_str(pattern), format_arg_str(t.key));
        if (pattern.length() < 10 || pattern.right(digit_group.length()) != digit_group)
            continue;
        str tested = user;
        if (flags.contains_char('t'))
            tested = request.to.get_uri().get_user();
        else if (flags.contains_char('f'))
            tested = request.from.get_uri().get_user();
        const str prefix = pattern.left(pattern.length() - digit_group.length());
        number = !tested.is_empty() && tested.find(prefix) >= 0;
        PBX_LOG(fac_trunk, 9, "Find trunk: Try %s for %s", format_arg_str(prefix), format_arg_str(t.key));
    }
}

// The explicit line parameter names one trunk, and nothing else is tried.
str find_by_line(const str& line)
{
    auto index = trunk_line_index.find(line.to_lower());
    auto it = index == trunk_line_index.end() ? srvtrunks.end() : srvtrunks.find(index->second);
    if (it == srvtrunks.end()) {
        PBX_LOG(fac_trunk, 8, "Trunk with line %s was not found on this system.", format_arg_str(line));
        return str();
    }
    const srv_trunk& t = it->second;
    if (t.disabled) {
        PBX_LOG_DOMAIN(fac_trunk, 8, t.domain_id, "Trunk %s is disabled.", format_arg_str(t.key));
        return str();
    }
    PBX_LOG_DOMAIN(fac_trunk, 9, t.domain_id, "Identify trunk (line match) %s", format_arg_str(t.key));
    return t.key;
}

bool takes_part(const srv_trunk& t)
{
    return t.dir != "o" && !t.disabled;
}

}  // namespace

str trunk_log_name(const str& id)
{
    auto it = srvtrunks.find(id);
    if (it == srvtrunks.end())
        return id;
    return format("%s (%s)", format_arg_str(it->second.name), format_arg_str(id));
}

bool comes_from_trunk(const srv_trunk& t, const sip_message& request)
{
    // A request posted over REST carries the web client's address, which
    // says nothing about where the SIP text came from.
    if (request.connection.field(0, ':') == "rest")
        return false;
    if (t.flow_transport.is_set() && t.flow_transport == request.transport && t.flow_address == request.remote)
        return true;
    return match_address(t, source_texts_of(request), false).address;
}

bool comes_from_trunk(const str& id, const sip_message& request)
{
    auto it = srvtrunks.find(id);
    return it != srvtrunks.end() && comes_from_trunk(it->second, request);
}

bool is_trunk_by_address(const sip_message& request)
{
    for (const auto& [id, t] : srvtrunks)
        if (takes_part(t) && comes_from_trunk(t, request))
            return true;
    return false;
}

str find_trunk(const sip_message& request, bool strict)
{
    srv_run_mutex.must_own("find_trunk", 1);
    const str line = request.request_uri.get_param(str("line"));
    if (!line.is_empty())
        return find_by_line(line);

    const str host = request.request_uri.get_host();
    const str user = request.request_uri.get_user_or_number();
    PBX_LOG(fac_trunk, 8, "Find trunk: Message RURI user %s, host %s", format_arg_str(user), format_arg_str(host));
    const str from_user = request.from.get_uri().get_user();
    const str from_host = request.from.get_uri().get_host();
    // A copy: the walk below calls out of this file.
    const source_texts source = source_texts_of(request);
    // The number rules decide only together with an address match; without
    // one they are worked out only for their log lines.
    const bool log_all = is_log_enabled(fac_trunk, 9);
    str slots[slot_count];
    str slot_number;
    for (const auto& [id, t] : srvtrunks) {
        if (!takes_part(t))
            continue;
        const bool by_user = !t.reg_account.is_empty() && t.reg_account == user;
        if (by_user)
            PBX_LOG(fac_trunk, 9, "Find trunk: Trunk %s matches user", format_arg_str(id));
        const bool by_from = !t.reg_account.is_empty() && !t.reg_registrar.is_empty() &&
                             from_user == t.reg_account && from_host == t.reg_registrar;
        if (by_from)
            PBX_LOG(fac_trunk, 9, "Find trunk: Trunk %s matches from", format_arg_str(id));
        bool by_domain = false;
        for (const str& name : t.domain_names) {
            if (name == host || name == "localhost") {
                by_domain = true;
                PBX_LOG(fac_trunk, 9, "Find trunk: Trunk %s matches domain %s", format_arg_str(id),
                        format_arg_str(name));
                break;
            }
        }
        const address_match at = match_address(t, source, true);
        str number;
        bool by_number = false;
        if (at.address || log_all) {
            number = hooks::globalize_number(0, user, t.glob, t.country_code, t.area_code);
            by_number = t.numbers.count(number) > 0;
            PBX_LOG(fac_trunk, 9, "Find trunk: Try expression %s for trunk %s", format_arg_str(t.dial_extension),
                    format_arg_str(id));
            match_expression(t, request, user, by_number);
            if (by_number)
                PBX_LOG(fac_trunk, 9, "Find trunk: Trunk %s matches DID %s", format_arg_str(id),
                        format_arg_str(number));
        }

        // A later trunk overwrites an earlier one: within one rule the id
        // that sorts last wins.
        if (at.address && by_number) {
            slots[address_and_number] = id;
            slot_number = number;
        }
        if (at.address && by_from)
            slots[address_and_from] = id;
        if (at.address && by_user)
            slots[address_and_user] = id;
        if (at.address_port && by_domain)
            slots[address_port_and_domain] = id;
        if (at.address && by_domain)
            slots[address_and_domain] = id;
        if (at.address_port)
            slots[address_port] = id;
        if (at.address)
            slots[address_only] = id;
        if (by_domain && t.outbound_proxy.is_empty() && t.aadr.is_empty())
            slots[domain_name] = id;
    }

    static const char* const decision[slot_count] = {
        "Identify trunk (IP address and DID %s match) %s",
        "Identify trunk (IP address and from match) %s",
        "Identify trunk (IP address and user match) %s",
        "Identify trunk (IP address/port and domain match) %s",
        "Identify trunk (IP address and domain match) %s",
        "Identify trunk (IP address/port match) %s",
        "Identify trunk (IP address match) %s",
        "Identify trunk (domain name match) %s",
    };
    for (int s = 0; s < slot_count; s++) {
        if (slots[s].is_empty() || (s == domain_name && strict))
            continue;
        if (s == address_and_number)
            PBX_LOG(fac_trunk, 8, decision[s], format_arg_str(slot_number), format_arg_str(trunk_log_name(slots[s])));
        else
            PBX_LOG(fac_trunk, 8, decision[s], format_arg_str(trunk_log_name(slots[s])));
        return slots[s];
    }
    srv_run_mutex.must_own("find_trunk", 2);
    PBX_LOG(fac_trunk, 8, "Could not find a trunk (%d trunks)", format_arg_int(int(srvtrunks.size())));
    return str();
}
