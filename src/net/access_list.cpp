// The lists are ordered maps keyed by the fixed 20-byte bitstring, so one
// check costs at most 15 (IPv4) or 4 (IPv6) manual look-ups and 2 automatic
// ones, with no text built. All state here is guarded by access_list_mutex
// (see the header); timers of entries are disarmed under it, which takes
// timer_mutex, a leaf lock.
#include "net/access_list.h"

#include <cstdint>
#include <cstring>
#include <map>

#include "core/callback.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/timer.h"
#include "net/blacklist.h"
#include "system/resource_usage.h"

std::mutex access_list_mutex;

namespace {

// An entry with an end keeps its timer armed, but a re-add that pushes the
// end only moves due: trusted destinations are added again at every packet
// sent to them, and moving the timer each time would take it out of the
// queue and put it back. The timer stays at armed_due; when it fires
// before due, the expiry job arms it again for the rest.
struct auto_entry {
    bool allow = false;
    timeout expiry;
    time_ns due;        // the end, while expiry is armed
    time_ns armed_due;  // what expiry is armed for
    str comment;
};

// Whole seconds (rounded) until the entry's end, as timeout::seconds_left_from
// counts them; 0 for an entry without one.
int32_t seconds_left(const auto_entry& entry, time_ns now)
{
    if (!entry.expiry.is_armed())
        return 0;
    int64_t ms = ns_diff_ms(entry.due, now);
    if (ms > INT32_MAX)
        ms = INT32_MAX;
    else if (ms < INT32_MIN)
        ms = INT32_MIN;
    return int32_t((ms + 500) / 1000);
}

struct manual_entry {
    int id = 0;
    bool allow = false;
};

using auto_map = std::map<bitstring, auto_entry>;
using white_map = std::map<str, int>;
using manual_map = std::map<bitstring, manual_entry>;

auto_map auto_lists[3];
white_map white_counts[3];

constexpr int ipv4_lengths[15] = {32, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 16, 8, 0};
constexpr int ipv6_lengths[4] = {128, 96, 64, 0};
manual_map manual_ipv4_lists[15];
manual_map manual_ipv6_lists[4];
// Which of those lists hold an entry (bit i for list i), set again at every
// change of them: every received packet is checked against the lists, and
// most lengths have no manual entry.
uint32_t manual_ipv4_in_use = 0;
uint32_t manual_ipv6_in_use = 0;

// Bumped at every change that may change an answer of check_address_lists
// (an entry added, removed or turned, a manual list changed): each packet
// received is checked twice (at the intake and by the server half) and the
// peers of a call are few, so the last answers are kept and stand while
// this does not move.
uint64_t verdicts_generation = 1;
// Bumped when an automatic entry goes: the entry last re-added is found
// again without a look-up while it does not move (map places stay while
// their entry does).
uint64_t removals_generation = 1;

struct kept_verdict {
    bitstring key;
    int list = 0;
    int verdict = 0;
    uint64_t generation = 0;  // 0: none kept
};
constexpr int kept_verdict_count = 4;
kept_verdict kept_verdicts[kept_verdict_count];
int next_kept_verdict = 0;

void note_manual_lists_nolock()
{
    verdicts_generation++;
    manual_ipv4_in_use = 0;
    for (int i = 0; i < 15; i++)
        if (!manual_ipv4_lists[i].empty())
            manual_ipv4_in_use |= 1u << i;
    manual_ipv6_in_use = 0;
    for (int i = 0; i < 4; i++)
        if (!manual_ipv6_lists[i].empty())
            manual_ipv6_in_use |= 1u << i;
}

bool is_full_bits(int bits) { return bits == 48 || bits == 144; }

bitstring key_for(const ip_address& address, int bits)
{
    bitstring full = bitstring::of_address(address);
    return is_full_bits(bits) ? full : full.prefix(bits);
}

manual_map* manual_list_of(bool ipv6, int length)
{
    if (ipv6) {
        for (int i = 0; i < 4; i++)
            if (ipv6_lengths[i] == length)
                return &manual_ipv6_lists[i];
    } else {
        for (int i = 0; i < 15; i++)
            if (ipv4_lengths[i] == length)
                return &manual_ipv4_lists[i];
    }
    return nullptr;
}

void remove_auto_entry_nolock(int list, const bitstring& key)
{
    auto_map& entries = auto_lists[list - 1];
    auto found = entries.find(key);
    if (found == entries.end())
        return;
    if (found->second.allow && is_full_bits(key.bits)) {
        white_map& counts = white_counts[list - 1];
        auto row = counts.find(key.address_bytes());
        if (row != counts.end()) {
            if (row->second <= 1)
                counts.erase(row);
            else
                row->second--;
        }
    }
    entries.erase(found);
    verdicts_generation++;
    removals_generation++;
}

// The expiry job of an entry of the list (1 SIP/UDP, 2 SIP/TCP, 3 HTTP).
callback_fn_s expiry_job(int list)
{
    static const callback_fn_s jobs[3] = {expire_udp_entry, expire_tcp_entry, expire_http_entry};
    return jobs[list - 1];
}

void expire_entry(int list, const str& key_text, const char* scope_name)
{
    resource_usage_scope scope(scope_name);
    bitstring key;
    if (!bitstring::from_text(key_text, key))
        return;
    std::lock_guard<std::mutex> guard(access_list_mutex);
    auto_map& entries = auto_lists[list - 1];
    const auto found = entries.find(key);
    if (found != entries.end()) {
        auto_entry& entry = found->second;
        // Pushed since the timer was armed: it waits for the rest.
        if (!entry.expiry.is_armed() && entry.due > entry.armed_due) {
            entry.armed_due = entry.due;
            entry.expiry.callback_at(job_queue, entry.due, callback_argument(expiry_job(list), key_text));
            return;
        }
    }
    remove_auto_entry_nolock(list, key);
}

// The entries last added (the peers of a call, in turn), kept while no
// automatic entry went since.
struct kept_entry {
    bitstring key;
    int list = 0;
    auto_map::iterator place;
    uint64_t generation = 0;  // 0: none kept
};
constexpr int kept_entry_count = 4;
kept_entry kept_entries[kept_entry_count];
int next_kept_entry = 0;

// The kept place of the key in the list, null when none.
const kept_entry* kept_place(const bitstring& key, int list)
{
    for (const kept_entry& kept : kept_entries)
        if (kept.generation == removals_generation && kept.list == list && kept.key == key)
            return &kept;
    return nullptr;
}

void add_auto_entry_nolock(const bitstring& key, bool allow, int list, int duration, const str& comment)
{
    if (list < 1 || list > 3)
        return;
    auto_map& entries = auto_lists[list - 1];
    auto_map::iterator place;
    bool existed = true;
    if (const kept_entry* kept = kept_place(key, list)) {
        place = kept->place;
    } else {
        const auto emplaced = entries.try_emplace(key);
        place = emplaced.first;
        existed = !emplaced.second;
        kept_entries[next_kept_entry] = kept_entry{key, list, place, removals_generation};
        next_kept_entry = (next_kept_entry + 1) % kept_entry_count;
    }
    auto_entry& entry = place->second;
    if (!existed || entry.allow != allow)
        verdicts_generation++;
    entry.allow = allow;
    if (!comment.is_empty())
        entry.comment = comment;
    if (duration == 0) {
        entry.expiry.clear();
        entry.due = entry.armed_due;
    } else if (duration > 0 && (!existed || entry.expiry.is_armed())) {
        time_ns now = time_ns::now();
        if (!(existed && seconds_left(entry, now) >= duration)) {
            time_ns due = now;
            due += seconds_to_ns(duration);
            entry.due = due;
            if (!entry.expiry.is_armed()) {
                    entry.armed_due = due;
                entry.expiry.callback_at(job_queue, due, callback_argument(expiry_job(list), key.to_text()));
            }
        }
    }
    if (allow && !existed && is_full_bits(key.bits))
        white_counts[list - 1][key.address_bytes()]++;
    if ((list == 2 || list == 3) && allow)
        reset_connection_count_nolock(key.address_bytes(), list);
}

}  // namespace

bitstring bitstring::of_address(const ip_address& address)
{
    bitstring key;
    int length = address.ip.length();
    if (length > 16)
        length = 16;
    if (length > 0)
        std::memcpy(key.address, address.ip.data(), size_t(length));
    key.port = uint16_t(address.port);
    key.bits = uint16_t(8 * length + 16);
    return key;
}

bitstring bitstring::prefix(int n) const
{
    bitstring key;
    if (n < 0)
        n = 0;
    if (n > 128)
        n = 128;
    int whole = n / 8;
    std::memcpy(key.address, address, size_t(whole));
    if (n % 8 != 0)
        key.address[whole] = uint8_t(address[whole] & (0xff << (8 - n % 8)));
    key.bits = uint16_t(n);
    return key;
}

bitstring bitstring::address_only() const
{
    bitstring key = *this;
    key.port = 0;
    key.bits = is_ipv6() ? 128 : 32;
    return key;
}

str bitstring::address_bytes() const
{
    return str(address, is_ipv6() ? 16 : 4);
}

str bitstring::address_text() const
{
    return ip_to_string(address_bytes(), true);
}

str bitstring::to_text() const
{
    uint8_t bytes[20];
    std::memcpy(bytes, address, 16);
    bytes[16] = uint8_t(port >> 8);
    bytes[17] = uint8_t(port);
    bytes[18] = uint8_t(bits >> 8);
    bytes[19] = uint8_t(bits);
    return str(bytes, 20);
}

bool bitstring::from_text(const str& text, bitstring& key)
{
    if (text.length() != 20) {
        PBX_LOG(fac_general, 0, "Bitstring length does not match");
        return false;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::memcpy(key.address, bytes, 16);
    key.port = uint16_t(bytes[16] << 8 | bytes[17]);
    key.bits = uint16_t(bytes[18] << 8 | bytes[19]);
    return true;
}

bool bitstring::operator<(const bitstring& other) const
{
    int order = std::memcmp(address, other.address, 16);
    if (order != 0)
        return order < 0;
    if (port != other.port)
        return port < other.port;
    return bits < other.bits;
}

bool bitstring::operator==(const bitstring& other) const
{
    return std::memcmp(address, other.address, 16) == 0 && port == other.port && bits == other.bits;
}

namespace {

int look_up_address_nolock(const bitstring& key, const ip_address& address, int list);

} // namespace

int check_address_lists(const ip_address& address, int list)
{
    bitstring key = bitstring::of_address(address);
    std::lock_guard<std::mutex> guard(access_list_mutex);
    for (const kept_verdict& kept : kept_verdicts)
        if (kept.generation == verdicts_generation && kept.list == list && kept.key == key)
            return kept.verdict;
    const int verdict = look_up_address_nolock(key, address, list);
    kept_verdicts[next_kept_verdict] = kept_verdict{key, list, verdict, verdicts_generation};
    next_kept_verdict = (next_kept_verdict + 1) % kept_verdict_count;
    return verdict;
}

namespace {

int look_up_address_nolock(const bitstring& key, const ip_address& address, int list)
{
    // Most prefix lengths have no manual entry at all: only the lists in
    // use are looked in (longest prefix first, as the lengths fall with i),
    // since every received packet is checked here, on both sides of the
    // server.
    if (address.ip.length() == 16) {
        for (uint32_t in_use = manual_ipv6_in_use; in_use != 0; in_use &= in_use - 1) {
            const int i = __builtin_ctz(in_use);
            auto found = manual_ipv6_lists[i].find(key.prefix(ipv6_lengths[i]));
            if (found != manual_ipv6_lists[i].end())
                return found->second.allow ? 1 : -1;
        }
    } else {
        for (uint32_t in_use = manual_ipv4_in_use; in_use != 0; in_use &= in_use - 1) {
            const int i = __builtin_ctz(in_use);
            auto found = manual_ipv4_lists[i].find(key.prefix(ipv4_lengths[i]));
            if (found != manual_ipv4_lists[i].end())
                return found->second.allow ? 1 : -1;
        }
    }
    if (list < 1 || list > 3)
        return 0;
    const auto_map& entries = auto_lists[list - 1];
    auto found = entries.find(key);
    if (found == entries.end())
        found = entries.find(key.address_only());
    if (found == entries.end())
        return 0;
    return found->second.allow ? 1 : -1;
}

} // namespace

bool address_allowed(const ip_address& address, int list)
{
    return check_address_lists(address, list) >= 0;
}

void add_address_entry(const ip_address& address, int bits, bool allow, int list, int duration, const str& comment)
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    forget_auth_failure_nolock(address);
    add_auto_entry_nolock(key_for(address, bits), allow, list, duration, comment);
}

void set_address_entry(const ip_address& address, int bits, bool allow, int id)
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    forget_auth_failure_nolock(address);
    bitstring key = key_for(address, bits);
    manual_map* entries = manual_list_of(address.ip.length() == 16, key.bits);
    if (entries) {
        manual_entry& entry = (*entries)[key];
        entry.allow = allow;
        entry.id = id;
        note_manual_lists_nolock();
    }
    if (allow) {
        reset_connection_count_nolock(key.address_bytes(), 3);
        reset_connection_count_nolock(key.address_bytes(), 2);
    }
}

void remove_address_entry(const ip_address& address, int bits, int list)
{
    bitstring key = key_for(address, bits);
    std::lock_guard<std::mutex> guard(access_list_mutex);
    if (list == 0) {
        manual_map* entries = manual_list_of(address.ip.length() == 16, key.bits);
        if (entries) {
            entries->erase(key);
            note_manual_lists_nolock();
        }
    } else if (list >= 1 && list <= 3) {
        remove_auto_entry_nolock(list, key);
    }
}

void expire_udp_entry(const str& key_text) { expire_entry(1, key_text, "Remove SIP/UDP entry"); }
void expire_tcp_entry(const str& key_text) { expire_entry(2, key_text, "Remove SIP/TCP entry"); }
void expire_http_entry(const str& key_text) { expire_entry(3, key_text, "Remove HTTP entry"); }

void clear_access_lists()
{
    std::lock_guard<std::mutex> guard(access_list_mutex);
    for (int i = 0; i < 3; i++) {
        auto_lists[i].clear();
        white_counts[i].clear();
    }
    removals_generation++;
    for (manual_map& entries : manual_ipv4_lists)
        entries.clear();
    for (manual_map& entries : manual_ipv6_lists)
        entries.clear();
    note_manual_lists_nolock();
    clear_blacklist_counters_nolock();
}

void walk_white_counts(int list, void (*visit)(const str&, int, void*), void* context)
{
    for (const auto& row : white_counts[list - 1])
        visit(row.first, row.second, context);
}

void walk_auto_entries(int list, void (*visit)(const auto_entry_view&, void*), void* context)
{
    time_ns now = time_ns::now();
    for (const auto& row : auto_lists[list - 1]) {
        auto_entry_view view{row.first, row.second.allow, seconds_left(row.second, now), row.second.comment};
        visit(view, context);
    }
}

void walk_manual_entries(void (*visit)(const manual_entry_view&, void*), void* context)
{
    for (int i = 0; i < 15; i++)
        for (const auto& row : manual_ipv4_lists[i])
            visit(manual_entry_view{row.first, false, i, row.second.id, row.second.allow}, context);
    for (int i = 0; i < 4; i++)
        for (const auto& row : manual_ipv6_lists[i])
            visit(manual_entry_view{row.first, true, i, row.second.id, row.second.allow}, context);
}

int auto_list_size(int list) { return int(auto_lists[list - 1].size()); }
int white_count_rows(int list) { return int(white_counts[list - 1].size()); }
int manual_list_size(bool ipv6, int position)
{
    return int(ipv6 ? manual_ipv6_lists[position].size() : manual_ipv4_lists[position].size());
}

bool auto_list_holds_nolock(int list, const bitstring& key)
{
    return auto_lists[list - 1].count(key) > 0;
}

int white_count_nolock(int list, const str& address_bytes)
{
    auto found = white_counts[list - 1].find(address_bytes);
    return found == white_counts[list - 1].end() ? 0 : found->second;
}
