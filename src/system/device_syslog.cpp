#include "system/device_syslog.h"

#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "core/clock.h"
#include "core/format.h"
#include "core/never_destroyed.h"
#include "core/ip_address.h"
#include "system/registry.h"
#include "system/settings_table.h"

namespace {

struct syslog_entry {
    int facility;
    int level;
    time_ms time;
    str message;
};

struct syslog_state {
    std::map<str, std::set<int>> watches;        // address bytes -> accounts
    std::map<int, std::deque<syslog_entry>> buffers;
};
never_destroyed<syslog_state> state;

// The address bytes; an IPv4 address mapped into IPv6 (a dual-stack
// socket's sender) is its 4 IPv4 bytes, as a registration shows it.
str address_key(const str& bytes)
{
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (bytes.length() == 16 && memcmp(bytes.data(), mapped, sizeof mapped) == 0)
        return bytes.substr(12, 4);
    return bytes;
}

// The priority of "<PRI>message" and where the message begins; false when
// the datagram has no such priority or nothing behind it.
bool read_priority(const str& data, int& priority, int& message_at)
{
    const int n = data.length();
    const char* p = data.data();
    if (n < 1 || p[0] != '<')
        return false;
    for (int digits = 1; digits <= 3; digits++) {
        if (n <= digits + 2)
            return false;
        int value = 0;
        bool all_digits = true;
        for (int i = 1; i <= digits; i++) {
            if (p[i] < '0' || p[i] > '9') {
                all_digits = false;
                break;
            }
            value = value * 10 + (p[i] - '0');
        }
        if (!all_digits)
            return false;
        if (p[digits + 1] == '>') {
            priority = value;
            message_at = digits + 2;
            return true;
        }
    }
    return false;
}

}  // namespace

void add_syslog_watch(int account, const str& address)
{
    if (account == 0)
        return;
    state.value.watches[address_key(parse_ip(address))].insert(account);
}

void remove_syslog_watch(int account, const str& address)
{
    if (account == 0)
        return;
    auto& watches = state.value.watches;
    const auto found = watches.find(address_key(parse_ip(address)));
    if (found == watches.end())
        return;
    found->second.erase(account);
    if (found->second.empty())
        watches.erase(found);
}

void syslog_input(const ip_address& source, const str& data)
{
    const auto found = state.value.watches.find(address_key(source.ip));
    if (found == state.value.watches.end())
        return;
    int priority = 0, message_at = 0;
    if (!read_priority(data, priority, message_at))
        return;
    const syslog_entry entry{priority / 8, priority % 8, time_ms::now(), data.substr_from(message_at)};
    if (entry.facility > 23)
        return;
    const int64_t limit = ctrl_read_registry(setting::syslog_max_size).to_int64();
    for (int account : found->second) {
        std::deque<syslog_entry>& lines = state.value.buffers[account];
        while (int64_t(lines.size()) > limit && !lines.empty())
            lines.pop_front();
        lines.push_back(entry);
    }
}

void receive_syslog_message(const ip_address& source, const str& data)
{
    syslog_input(source, data);
}

str get_account_syslog_json(int account)
{
    const auto found = state.value.buffers.find(account);
    if (found == state.value.buffers.end())
        return str("[]");
    str out("[");
    bool first = true;
    for (const syslog_entry& e : found->second) {
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"time\":%d,\"level\":%d,\"facility\":%d,\"msg\":%j}", format_arg_int64(int64_t(e.time.value)),
                          format_arg_int(e.level), format_arg_int(e.facility), format_arg_str(e.message)));
    }
    out.append_char(']');
    return out;
}

str syslog_stats_json()
{
    int64_t messages = 0;
    for (const auto& [account, lines] : state.value.buffers)
        messages += int64_t(lines.size());
    const int64_t users = int64_t(state.value.watches.size());
    str out("{");
    if (messages > 0)
        out.append(format("\"messages\":%d", format_arg_int64(messages)));
    if (users > 0)
        out.append(format(messages > 0 ? ",\"users\":%d" : "\"users\":%d", format_arg_int64(users)));
    out.append_char('}');
    return out;
}

void reset_device_syslog()
{
    state.value.watches.clear();
    state.value.buffers.clear();
}
