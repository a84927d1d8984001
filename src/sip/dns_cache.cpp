// The resolver's cache, the hosts file and the JSON listing.
#include <set>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mutex.h"
#include "net/dns_servers.h"
#include "sip/dns_resolver.h"

namespace {

dns_resolver resolver;
debug_mutex resolver_lock;

// Alias chains longer than this are treated as loops: no real zone needs
// more, and a bound keeps a forged cycle from spinning the timer thread.
constexpr int max_alias_steps = 8;

struct hosts_table {
    std::map<str, str> names;
    str content;
    bool read = false;
    time_ns last_read;
    str path = "/etc/hosts";
};

hosts_table& hosts()
{
    static hosts_table table;
    return table;
}

void expire_entry(const str& key)
{
    resolver.unregister_entry(key);
}

// The first address of a line-feed separated list (up to a blank or line end).
str first_address(const str& value)
{
    int end = 0;
    while (end < value.length() && value.at(end) != ' ' && value.at(end) != '\n' && value.at(end) != '\r')
        end++;
    return value.left(end);
}

bool lookup_steps(dns_resolver& r, const str& name, int type, str& value, bool all, int depth);

}  // namespace

dns_resolver& server_dns_resolver = resolver;
debug_mutex& resolver_mutex = resolver_lock;

const char* dns_type_name(int type)
{
    switch (type) {
    case dns_a:
        return "A";
    case dns_srv:
        return "SRV";
    case dns_cname:
        return "CNAME";
    case dns_naptr:
        return "NAPTR";
    case dns_aaaa:
        return "AAAA";
    default:
        return "";
    }
}

str dns_cache_key(int type, const str& name)
{
    return str(dns_type_name(type)) + " " + name;
}

str dns_add_default_domain(const str& name)
{
    const str domain = get_default_domain();
    if (!domain.is_empty() && name.field(1, '.').is_empty())
        return name.trim_right_char('.') + "." + domain;
    return name;
}

void set_hosts_path(const str& path)
{
    hosts_table& table = hosts();
    table.path = path.is_empty() ? str("/etc/hosts") : path;
    table.read = false;
    table.content.clear();
    table.names.clear();
}

str hosts_lookup(const str& name)
{
    hosts_table& table = hosts();
    const time_ns now = monotonic_now();
    if (!table.read || ns_diff(now, table.last_read) > ms_to_ns(2000)) {
        table.read = true;
        table.last_read = now;
        const str content = read_file(table.path, true);
        if (content != table.content) {
            table.names.clear();
            table.content = content;
            str rest = content;
            while (!rest.is_empty()) {
                const str line = rest.pop_line().trim(" \t\r\n");
                if (line.is_empty() || line.at(0) == '#')
                    continue;
                const str address = line.word(0, " \t\r\n");
                const str bytes = parse_ip(address);
                if (bytes.is_empty() || bytes == str("\0\0\0\0", 4))
                    continue;
                for (int i = 1;; i++) {
                    const str host = line.word(i, " \t\r\n");
                    if (host.is_empty())
                        break;
                    table.names[host.to_lower()] = address;
                }
            }
        }
    }
    auto it = table.names.find(name);
    return it == table.names.end() ? str() : it->second;
}

namespace {

bool lookup_steps(dns_resolver& r, const str& given, int type, str& value, bool all, int depth)
{
    value.clear();
    if (depth > max_alias_steps)
        return false;
    const str name = dns_add_default_domain(given).to_lower();
    if (type == dns_a || type == dns_aaaa) {
        const str address = hosts_lookup(name);
        if (!address.is_empty()) {
            const int bytes = parse_ip(address).length();
            if ((type == dns_a && bytes == 4) || (type == dns_aaaa && bytes == 16)) {
                value = address;
                return true;
            }
        }
    }
    resolver_mutex.lock("cache_lookup", 1);
    auto it = r.cache.find(dns_cache_key(type, name));
    if (it != r.cache.end()) {
        value = (type == dns_a || type == dns_aaaa) && !all ? first_address(it->second.value) : it->second.value;
        resolver_mutex.unlock("cache_lookup", 2);
        return true;
    }
    resolver_mutex.unlock("cache_lookup", 3);
    if (type == dns_cname)
        return false;
    str target;
    if (!lookup_steps(r, name, dns_cname, target, false, depth + 1) || target.is_empty() || target == name)
        return false;
    return lookup_steps(r, target, type, value, false, depth + 1);
}

}  // namespace

bool dns_resolver::cache_lookup(const str& name, int type, str& value, bool all)
{
    return lookup_steps(*this, name, type, value, all, 0);
}

void dns_resolver::add_cache(const str& name, const str& value, int ttl, int type, bool append)
{
    if (ttl <= 0) {
        PBX_LOG(fac_dns, 6, "DNS: TTL %d is less that 1 sec, default it to 1", format_arg_int(ttl));
        ttl = 1;
    }
    resolver_mutex.lock("add_cache", 1);
    const str key = dns_cache_key(type, name);
    auto it = cache.find(key);
    const bool created = it == cache.end();
    if (created)
        it = cache.emplace(key, dns_cache_entry()).first;
    if (!created && append)
        it->second.value = it->second.value + "\n" + value;
    else
        it->second.value = value;
    it->second.expiry.callback(sip_timer_queue, seconds_to_ns(ttl), callback_argument(expire_entry, key));
    resolver_mutex.unlock("add_cache", 2);
    if (created && is_log_enabled(fac_dns, 8))
        log_add_message_global(fac_dns, 8, 0,
                               format("DNS: Add %s (ttl=%d)", format_arg_str(key), format_arg_int(ttl)), value);
}

void dns_resolver::unregister_entry(const str& key)
{
    resolver_mutex.lock("unregister_entry", 1);
    const bool erased = cache.erase(key) > 0;
    resolver_mutex.unlock("unregister_entry", 2);
    if (erased)
        PBX_LOG(fac_dns, 8, "DNS: %s expired", format_arg_str(key));
}

str dns_resolver::canonical_name(const str& name)
{
    str current = name;
    resolver_mutex.lock("canonical_name", 1);
    std::set<str> visited;
    for (int step = 0; step < max_alias_steps; step++) {
        visited.insert(current);
        auto it = cache.find(dns_cache_key(dns_cname, current));
        if (it == cache.end())
            break;
        const str next = it->second.value.word(0, " \t\r\n");
        if (next.is_empty() || visited.count(next))
            break;
        current = next;
    }
    resolver_mutex.unlock("canonical_name", 2);
    return current;
}

str dns_resolver::json_stringify()
{
    resolver_mutex.lock("json_stringify", 1);
    const time_ns now = monotonic_now();
    str out = "[";
    bool first = true;
    for (const auto& [key, entry] : cache) {
        int64_t seconds = 0;
        // The timer thread may be taking the entry out to run it.
        timer_mutex.lock("json_stringify", 3);
        if (entry.expiry.is_armed())
            seconds = (ns_diff(entry.expiry.due(), now) / 1000000 + 500) / 1000;
        timer_mutex.unlock("json_stringify", 4);
        if (seconds < 0)
            seconds = 0;
        if (!first)
            out += ',';
        first = false;
        out += format("{\"type\":%j,\"name\":%j,\"value\":%j,\"duration\":%d}", format_arg_str(key.word(0, " ")),
                      format_arg_str(key.word(1, " ")), format_arg_str(entry.value),
                      format_arg_int(static_cast<int>(seconds)));
    }
    out += "]";
    resolver_mutex.unlock("json_stringify", 2);
    return out;
}
