// DNS queries, their resends and the answers that fill the cache.
#include <set>
#include <vector>

#include "core/codec.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/random.h"
#include "net/dns_servers.h"
#include "sip/dns_resolver.h"
#include "sip/dns_sockets.h"
#include "system/threads.h"

namespace {

constexpr int resend_delays_ms[7] = {500, 1000, 2000, 4000, 4000, 4000, 4000};
constexpr int max_transmissions = 7;
constexpr int give_up_ttl = 10;
constexpr int default_negative_ttl = 60;
// A name has at most 127 labels, so a longer run of pointers is a loop.
constexpr int max_pointers = 32;
constexpr int max_aliases = 8;

void resend_callback(int id)
{
    server_dns_resolver.resend_request(id);
}

int query_type(int type)
{
    switch (type) {
    case dns_srv:
        return 33;
    case dns_naptr:
        return 35;
    case dns_aaaa:
        return 28;
    default:
        return 1;
    }
}

int read16(const str& d, int offset)
{
    return (d.at(offset) << 8) | d.at(offset + 1);
}

uint32_t read32(const str& d, int offset)
{
    return (uint32_t(d.at(offset)) << 24) | (uint32_t(d.at(offset + 1)) << 16) | (uint32_t(d.at(offset + 2)) << 8) |
           uint32_t(d.at(offset + 3));
}

void put16(str& out, int value)
{
    out += char((value >> 8) & 0xff);
    out += char(value & 0xff);
}

struct dns_record {
    str owner;
    int type = 0;
    int klass = 0;
    int32_t ttl = 0;
    int data = 0;    // offset of the data
    int length = 0;  // data length
};

// Reads count records from offset; false when one is unreadable. A record
// cut short by the end of a truncated answer ends the list.
bool read_records(const str& d, int& offset, int count, std::vector<dns_record>& out)
{
    for (int i = 0; i < count; i++) {
        dns_record r;
        int next = 0;
        if (offset >= d.length())
            return true;
        if (!read_dns_name(d, offset, r.owner, next))
            return false;
        if (next + 10 > d.length())
            return true;
        r.type = read16(d, next);
        r.klass = read16(d, next + 2);
        r.ttl = static_cast<int32_t>(read32(d, next + 4));
        r.length = read16(d, next + 8);
        r.data = next + 10;
        if (r.data + r.length > d.length())
            return true;
        offset = r.data + r.length;
        out.push_back(r);
    }
    return true;
}

str ipv4_text(const str& d, int offset)
{
    return ip_to_string(d.substr(offset, 4), false);
}

// A character string of NAPTR data: length byte and bytes; "-" when empty.
str read_character_string(const str& d, int& offset, int end)
{
    const int n = d.at(offset);
    if (offset + 1 + n > end) {
        offset = end;
        return "-";
    }
    str value = d.substr(offset + 1, n);
    offset += 1 + n;
    return value.is_empty() ? str("-") : value;
}

// Whether the owner is the name or a parent domain of it.
bool is_zone_of(const str& owner, const str& name)
{
    if (owner.is_empty() || owner == name)
        return true;
    return name.length() > owner.length() && name.right(owner.length() + 1) == str(".") + owner;
}

}  // namespace

bool is_valid_dns_name(const str& name)
{
    if (name.is_empty())
        return false;
    for (int i = 0; i < name.length(); i++)
        if (name.at(i) >= 0xC0)
            return false;
    return true;
}

str build_dns_query(const str& name, int id, int type)
{
    str out;
    put16(out, id);
    out += char(0x01);
    out += char(0x00);
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    // Dot-separated fields; a run of dots is one separator and the first
    // field that is empty after trimming ends the name.
    int encoded = 0;
    for (int i = 0;; i++) {
        const str label = name.field(i, '.').trim(" \t\r\n").to_lower();
        if (label.is_empty())
            break;
        if (label.length() > 63)
            return str();
        out += char(label.length());
        out += label;
        encoded += label.length() + 1;
        if (encoded > 254)
            return str();
    }
    if (encoded == 0)
        return str();
    out += char(0);
    put16(out, query_type(type));
    put16(out, 1);
    return out;
}

bool read_dns_name(const str& d, int offset, str& name, int& next_offset)
{
    name.clear();
    next_offset = -1;
    int pointers = 0;
    int position = offset;
    for (;;) {
        const int byte = d.at(position);
        if (byte == 0) {
            if (next_offset < 0)
                next_offset = position + 1;
            return true;
        }
        if (byte >= 0xC0) {
            const int target = ((byte & 0x3f) << 8) | d.at(position + 1);
            if (next_offset < 0)
                next_offset = position + 2;
            // Only backwards: a pointer to itself or ahead may loop.
            if (target >= position || ++pointers > max_pointers)
                return false;
            position = target;
            continue;
        }
        if (byte > 63 || position + 1 + byte > d.length())
            return false;
        if (!name.is_empty())
            name += '.';
        name += d.substr(position + 1, byte).to_lower();
        if (name.length() > 255)
            return false;
        position += 1 + byte;
    }
}

void dns_resolver::request_dns(const str& given, int type, const callback_argument& callback)
{
    if (given.is_empty()) {
        PBX_LOG(fac_dns, 6, "DNS: Cannot resolve empty DNS address");
        return;
    }
    const str name = dns_add_default_domain(given);
    resolver_mutex.lock("request_dns", 1);
    const str key = dns_cache_key(type, name.to_lower());
    auto waiting = pending_by_name.find(key);
    if (waiting != pending_by_name.end()) {
        pending[waiting->second].callbacks.push_back(callback);
        PBX_LOG(fac_dns, 8, "DNS: we have already a request pending for this address %s", format_arg_str(key));
        resolver_mutex.unlock("request_dns", 2);
        return;
    }
    if (pending.size() >= 65535) {
        PBX_LOG(fac_dns, 4, "DNS: Too many requests pending, cannot resolve %s", format_arg_str(key));
        resolver_mutex.unlock("request_dns", 3);
        return;
    }
    // A random id, so that an off-path sender cannot guess it.
    int id = 0;
    do
        id = 1 + static_cast<int>(random_below(65535));
    while (pending.count(id));
    const str query = build_dns_query(name, id, type);
    if (query.is_empty()) {
        PBX_LOG(fac_dns, 4, "DNS: Cannot resolve invalid DNS address %s", format_arg_str(name));
        resolver_mutex.unlock("request_dns", 4);
        return;
    }
    dns_request& request = pending[id];
    request.id = id;
    request.name = name;
    request.type = type;
    request.query = query;
    request.retry_count = 0;
    request.callbacks.push_back(callback);
    request.resend_timer.callback(sip_timer_queue, ms_to_ns(resend_delays_ms[0]), callback_argument(resend_callback, id));
    pending_by_name[key] = id;
    if (current_server.is_empty()) {
        const std::vector<str> list = get_dns_servers();
        if (!list.empty()) {
            current_server = list.front();
            PBX_LOG(fac_dns, 8, "DNS: Use DNS server %s", format_arg_str(ip_to_string(current_server, false)));
        } else {
            PBX_LOG(fac_dns, 4, "DNS: No server found");
        }
    }
    if (!current_server.is_empty()) {
        send_dns_query(query, current_server);
        PBX_LOG(fac_dns, 8, "DNS: Request %s from server %s", format_arg_str(name),
                format_arg_str(ip_to_string(current_server, false)));
    }
    resolver_mutex.unlock("request_dns", 5);
}

void dns_resolver::resend_request(int id)
{
    resolver_mutex.lock("resend_request", 1);
    auto it = pending.find(id);
    if (it == pending.end()) {
        resolver_mutex.unlock("resend_request", 2);
        PBX_LOG(fac_dns, 0, "DNS: Resending packet %d not found", format_arg_int(id));
        return;
    }
    dns_request& request = it->second;
    request.retry_count++;
    if (request.retry_count < max_transmissions) {
        if (request.retry_count == 1) {
            servers.clear();
            for (const str& server : get_dns_servers())
                servers.push_back(server);
        }
        for (const str& server : servers)
            send_dns_query(request.query, server);
        request.resend_timer.callback(sip_timer_queue, ms_to_ns(resend_delays_ms[request.retry_count]),
                                      callback_argument(resend_callback, id));
        resolver_mutex.unlock("resend_request", 3);
        return;
    }
    PBX_LOG(fac_dns, 6, "DNS: %d retry attempts failed for Id %d. Giving up...", format_arg_int(max_transmissions),
            format_arg_int(id));
    const str name = request.name.to_lower();
    const int type = request.type;
    resolver_mutex.unlock("resend_request", 4);
    add_cache(name, str(), give_up_ttl, type, false);
    call_and_delete(id);
}

void dns_resolver::on_pdu_available(const str& datagram, const ip_address& source)
{
    srv_run_mutex.must_own("on_pdu_available", 1);
    answers_seen++;
    const int id = read16(datagram, 0);
    resolver_mutex.lock("on_pdu_available", 2);
    bool asked = source.port == dns_query_port && source.ip == current_server;
    bool listed = false;
    for (const str& server : servers)
        if (source.ip == server)
            listed = true;
    asked = asked || (source.port == dns_query_port && listed);
    resolver_mutex.unlock("on_pdu_available", 3);
    if (!asked) {
        PBX_LOG(fac_dns, 6, "DNS: Ignoring answer from %s, no query went there", format_arg_ip(source));
        return;
    }
    if (!process_answer(datagram, id))
        return;
    if (listed) {
        resolver_mutex.lock("on_pdu_available", 4);
        current_server = source.ip;
        resolver_mutex.unlock("on_pdu_available", 5);
    }
    call_and_delete(id);
}

bool dns_resolver::process_answer(const str& d, int id)
{
    resolver_mutex.lock("process_answer", 1);
    auto it = pending.find(id);
    if (it == pending.end()) {
        resolver_mutex.unlock("process_answer", 2);
        PBX_LOG(fac_dns, 6, "DNS: Ignoring answer with id %d, no query pending", format_arg_int(id));
        return false;
    }
    const str asked_name = it->second.name.to_lower();
    const int asked_type = it->second.type;
    resolver_mutex.unlock("process_answer", 3);

    if (d.length() < 12)
        return false;
    const int flags = read16(d, 2) >> 8;
    const int rcode = read16(d, 2) & 0x0f;
    if ((flags & 0xf8) != 0x80 || !(rcode == 0 || rcode == 2 || rcode == 3 || rcode == 5))
        return false;
    const int questions = read16(d, 4);
    const int answers = read16(d, 6);
    const int authorities = read16(d, 8);
    int offset = 12;
    str question;
    int question_type = -1;
    for (int i = 0; i < questions; i++) {
        int next = 0;
        if (!read_dns_name(d, offset, question, next) || next + 4 > d.length())
            return false;
        question_type = read16(d, next);
        offset = next + 4;
    }
    // The answer must be to the question that was asked.
    if (question != asked_name.trim_right_char('.') || question_type != query_type(asked_type)) {
        PBX_LOG(fac_dns, 6, "DNS: Ignoring answer for %s, id %d asked for %s", format_arg_str(question),
                format_arg_int(id), format_arg_str(asked_name));
        return false;
    }
    std::vector<dns_record> records;
    std::vector<dns_record> authority;
    if (!read_records(d, offset, answers, records))
        return false;
    if (int(records.size()) == answers && !read_records(d, offset, authorities, authority))
        return false;
    if (!records.empty())
        PBX_LOG(fac_dns, 9, "DNS: Received response for %s with %d answers", format_arg_str(records[0].owner),
                format_arg_int(answers));

    // The names inside the question's zone: the question and the aliases it
    // leads to, in chain order. Records of any other owner are not cached.
    std::vector<str> chain{question};
    for (int step = 0; step < max_aliases; step++) {
        bool extended = false;
        for (const dns_record& r : records) {
            if (r.type != 5 || r.klass != 1 || r.owner != chain.back())
                continue;
            str target;
            int next = 0;
            if (!read_dns_name(d, r.data, target, next))
                return false;
            bool seen = false;
            for (const str& name : chain)
                seen = seen || name == target;
            if (seen)
                return false;  // an alias loop
            chain.push_back(target);
            extended = true;
            break;
        }
        if (!extended)
            break;
    }
    auto in_zone = [&](const str& owner) {
        for (const str& name : chain)
            if (name == owner)
                return true;
        return false;
    };

    bool answered = false;
    str srv_list;
    str naptr_list;
    int srv_ttl = 0;
    int naptr_ttl = 0;
    // Addresses per owner and type: one answer replaces what was cached.
    std::map<str, std::pair<str, int>> addresses;
    auto lower_ttl = [](int& minimum, int ttl) {
        if (minimum == 0 || (ttl > 0 && ttl < minimum))
            minimum = ttl;
    };
    for (const dns_record& r : records) {
        if (rcode != 0 || r.klass != 1 || !in_zone(r.owner))
            continue;
        const int end = r.data + r.length;
        switch (r.type) {
        case 1:
        case 28: {
            const int size = r.type == 1 ? 4 : 16;
            if (r.length < size)
                break;
            const str text = size == 4 ? ipv4_text(d, r.data) : ip_to_string(d.substr(r.data, 16), true);
            const str key = dns_cache_key(size == 4 ? dns_a : dns_aaaa, r.owner);
            auto& [list, ttl] = addresses[key];
            list = list.is_empty() ? text : list + "\n" + text;
            lower_ttl(ttl, r.ttl);
            if (r.owner == question && r.type == question_type)
                answered = true;
            break;
        }
        case 33: {
            if (r.owner != question || r.length < 7)
                break;
            const int priority = read16(d, r.data);
            const int weight = read16(d, r.data + 2);
            const int port = read16(d, r.data + 4);
            str target;
            int next = 0;
            if (!read_dns_name(d, r.data + 6, target, next) || next > end)
                return false;
            if (port == 0) {
                PBX_LOG(fac_dns, 3, "Received DNS SRV answer with port set to zero for domain %s",
                        format_arg_str(r.owner));
                break;
            }
            if (!is_valid_dns_name(target)) {
                PBX_LOG(fac_dns, 1, "DNS: Received invalid address specification %s",
                        format_arg_str(hex_encode(target, false)));
                break;
            }
            srv_list += format("%d %d %s %d\r\n", format_arg_int(priority), format_arg_int(weight),
                               format_arg_str(target), format_arg_int(port));
            lower_ttl(srv_ttl, r.ttl);
            if (question_type == 33)
                answered = true;
            break;
        }
        case 5: {
            str target;
            int next = 0;
            if (!read_dns_name(d, r.data, target, next) || next > end)
                return false;
            if (!is_valid_dns_name(target)) {
                PBX_LOG(fac_dns, 1, "DNS: Received invalid address specification %s",
                        format_arg_str(hex_encode(target, false)));
                break;
            }
            add_cache(r.owner, target, r.ttl, dns_cname, false);
            if (r.owner == question)
                answered = true;
            break;
        }
        case 35: {
            if (r.owner != question || r.length < 4)
                break;
            const int order = read16(d, r.data);
            const int preference = read16(d, r.data + 2);
            int position = r.data + 4;
            const str flags_text = read_character_string(d, position, end);
            const str services = read_character_string(d, position, end);
            const str regexp = read_character_string(d, position, end);
            str replacement;
            int next = 0;
            if (position >= end || !read_dns_name(d, position, replacement, next) || next > end)
                return false;
            lower_ttl(naptr_ttl, r.ttl);
            naptr_list += format("%d %d %s %s %s %s\r\n", format_arg_int(order), format_arg_int(preference),
                                 format_arg_str(flags_text), format_arg_str(services), format_arg_str(regexp),
                                 format_arg_str(replacement));
            if (question_type == 35)
                answered = true;
            break;
        }
        default:
            break;
        }
    }
    for (const auto& [key, value] : addresses)
        add_cache(key.words_from(1, " "), value.first, value.second, key.word(0, " ") == "A" ? dns_a : dns_aaaa,
                  false);
    if (!srv_list.is_empty())
        add_cache(question, srv_list, srv_ttl, dns_srv, false);
    if (!naptr_list.is_empty())
        add_cache(question, naptr_list, naptr_ttl, dns_naptr, false);

    // Negative caching: the smaller of the SOA record's TTL and its MINIMUM
    // field, from an SOA of the zone that holds the name.
    int negative_ttl = default_negative_ttl;
    for (const dns_record& r : authority) {
        if (r.type != 6 || !is_zone_of(r.owner, chain.back()))
            continue;
        str primary;
        str mailbox;
        int next = 0;
        if (!read_dns_name(d, r.data, primary, next) || !read_dns_name(d, next, mailbox, next))
            continue;
        if (next + 20 > r.data + r.length)
            continue;
        const int32_t minimum = static_cast<int32_t>(read32(d, next + 16));
        negative_ttl = minimum < r.ttl ? minimum : r.ttl;
    }
    if (!answered) {
        str found;
        if (!cache_lookup(asked_name, asked_type, found, false))
            add_cache(asked_name, str(), negative_ttl, asked_type, false);
    }
    return true;
}

void dns_resolver::call_and_delete(int id)
{
    srv_run_mutex.must_own("call_and_delete", 1);
    resolver_mutex.lock("call_and_delete", 2);
    std::list<callback_argument> callbacks;
    auto it = pending.find(id);
    if (it != pending.end()) {
        callbacks.swap(it->second.callbacks);
        const str key = dns_cache_key(it->second.type, it->second.name.to_lower());
        PBX_LOG(fac_dns, 9, "DNS: erasing %s, id %d retry count %d,", format_arg_str(key), format_arg_int(id),
                format_arg_int(it->second.retry_count));
        pending_by_name.erase(key);
        pending.erase(it);
    }
    resolver_mutex.unlock("call_and_delete", 3);
    for (callback_argument& callback : callbacks)
        callback.invoke();
}
