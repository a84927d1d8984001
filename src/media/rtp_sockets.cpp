// Binding the RTP and RTCP sockets of a call port, late: when its first SDP
// is about to leave, so that the port announced is one really bound.
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/random.h"
#include "media/call_port.h"
#include "media/call_port_alloc.h"
#include "net/network_flags.h"
#include "system/srv_registry.h"
#include "system/settings_table.h"
#include "system/threads.h"

namespace {

constexpr uint32_t fallback_begin = 49152;
constexpr uint32_t fallback_end = 57344;
constexpr int bind_attempts = 10;

// Process-wide bind addresses, re-read from the settings at every binding.
// Server half, srv_run_mutex held.
str bind_address_v4;
str bind_address_v6;

void read_bind_addresses()
{
    const str v4 = srv_read_registry(setting::port_bind4);
    if (!v4.is_empty())
        bind_address_v4 = parse_ip(v4);
    if (bind_address_v4.length() != 4)
        bind_address_v4 = ipv4_any;
    const str v6 = srv_read_registry(setting::port_bind6);
    if (!v6.is_empty())
        bind_address_v6 = parse_ip(v6);
    if (bind_address_v6.length() != 16)
        bind_address_v6 = ipv6_any;
}

bool open_pair(udp_socket& rtp, udp_socket& rtcp, uint32_t p, const str& address)
{
    return rtp.open(int(p), address, false) && rtcp.open(int(p + 1), address, false);
}

// The draw's knowledge of the pairs, by port / 2: those a call port of ours
// holds, and those another program held at our last try. The draw skips
// both, so that with many calls up a try does not end in EADDRINUSE, two
// system calls for nothing, against a pair whose state is known. Refused
// pairs are forgotten a minute after the first of them, since the other
// program may have let go. Server half, srv_run_mutex held.
constexpr uint32_t pair_count = 32768;
constexpr int64_t refused_memory_ns = int64_t(60) * 1000000000;
constexpr int unheld_draws = 16;
std::vector<bool> held_pairs;
std::vector<bool> refused_pairs;
std::vector<uint32_t> refused_list;  // the pairs of refused_pairs, to list again
time_ns refused_since;

void mark_pair(std::vector<bool>& pairs, uint32_t p, bool on)
{
    if (pairs.empty())
        pairs.assign(pair_count, false);
    if (p / 2 < pair_count)
        pairs[p / 2] = on;
}

bool is_marked(const std::vector<bool>& pairs, uint32_t p)
{
    return !pairs.empty() && p / 2 < pair_count && pairs[p / 2];
}

// The free list of one port range: the even ports of its pairs that are
// neither held by our ports nor refused, in no order; a draw takes a random
// entry, so a port is as unpredictable as a draw over the whole range, but
// no bind is tried on a pair whose state is known. A released pair is
// listed again at once, a refused one when the refusals are forgotten.
// Ranges are few (the settings' and the trunks' own): at most
// max_free_lists are kept, further ranges draw as before.
struct free_pair_list {
    uint32_t begin = 0;  // the even port of the lowest and highest pair
    uint32_t last = 0;
    std::vector<uint32_t> ports;
    std::vector<bool> listed;  // by (port - begin) / 2

    bool covers(uint32_t p) const { return p >= begin && p <= last && (p & 1) == 0; }
    void add(uint32_t p)
    {
        if (!covers(p) || listed[(p - begin) / 2])
            return;
        listed[(p - begin) / 2] = true;
        ports.push_back(p);
    }
    // A random entry, taken off the list; 0 when the list is empty.
    uint32_t take()
    {
        if (ports.empty())
            return 0;
        const size_t i = random_below(uint32_t(ports.size()));
        const uint32_t p = ports[i];
        ports[i] = ports.back();
        ports.pop_back();
        listed[(p - begin) / 2] = false;
        return p;
    }
};
constexpr size_t max_free_lists = 8;
std::vector<free_pair_list> free_lists;

// A range of 0 takes its ends from the settings, and one that is still
// empty or reversed is the fallback range.
void read_range(uint32_t& begin, uint32_t& end)
{
    if (begin == 0)
        begin = uint32_t(srv_registry_int(setting::port_begin));
    if (end == 0)
        end = uint32_t(srv_registry_int(setting::port_end));
    if (begin == 0)
        begin = fallback_begin;
    if (end == 0)
        end = fallback_end;
    if (begin >= end) {
        begin = fallback_begin;
        end = fallback_end;
    }
}

// The lowest and highest even port a draw over [begin, end) gives.
void range_pairs(uint32_t begin, uint32_t end, uint32_t& low, uint32_t& high)
{
    read_range(begin, end);
    low = begin & ~1u;
    high = (end - 1) & ~1u;
}

// The free list of the range, made at its first use with every pair that
// is neither held nor refused; nullptr beyond max_free_lists ranges.
free_pair_list* free_list_of(uint32_t begin, uint32_t end)
{
    uint32_t low = 0, high = 0;
    range_pairs(begin, end, low, high);
    for (free_pair_list& l : free_lists)
        if (l.begin == low && l.last == high)
            return &l;
    if (free_lists.size() >= max_free_lists || high > 65534)
        return nullptr;
    free_pair_list l;
    l.begin = low;
    l.last = high;
    l.listed.assign((high - low) / 2 + 1, false);
    l.ports.reserve((high - low) / 2 + 1);
    for (uint32_t p = low; p <= high; p += 2)
        if (!is_marked(held_pairs, p) && !is_marked(refused_pairs, p))
            l.add(p);
    free_lists.push_back(std::move(l));
    return &free_lists.back();
}

void list_again(uint32_t p)
{
    for (free_pair_list& l : free_lists)
        l.add(p);
}

// Refusals older than a minute are forgotten and their pairs listed again.
void forget_old_refusals(time_ns now)
{
    if (refused_since.is_zero() || now.value - refused_since.value <= refused_memory_ns)
        return;
    refused_pairs.assign(pair_count, false);
    refused_since = time_ns();
    for (uint32_t p : refused_list)
        if (!is_marked(held_pairs, p))
            list_again(p);
    refused_list.clear();
}

// A pair to try: a random entry of the range's free list that is still
// neither ours nor refused (entries held through another range's list are
// dropped on the way); with an empty list, or too many ranges, a random even
// port of the range whose pair is neither ours nor refused, and after a few
// draws that all met such pairs (a range nearly full) the last one drawn
// that is not ours, refused a while ago (its holder may have let go since),
// whose bind then decides. A pair we hold never binds: it is the answer only
// when every draw met one.
uint32_t draw_free_pair(uint32_t begin, uint32_t end)
{
    forget_old_refusals(time_ns::now());
    if (free_pair_list* l = free_list_of(begin, end)) {
        for (uint32_t p = l->take(); p != 0; p = l->take())
            if (!is_marked(held_pairs, p) && !is_marked(refused_pairs, p))
                return p;
    }
    uint32_t p = 0;
    uint32_t refused = 0;
    for (int i = 0; i < unheld_draws; i++) {
        p = random_rtp_port(begin, end);
        if (is_marked(held_pairs, p))
            continue;
        if (!is_marked(refused_pairs, p))
            return p;
        refused = p;
    }
    return refused != 0 ? refused : p;
}

// The pool of kept pairs. A call port that lets go of a whole pair (its
// RTP and RTCP sockets of each family it opened) hands the still-bound
// sockets here instead of closing them, and the next binding takes a
// random kept pair that fits its range and the families and addresses it
// would bind: no socket, bind, type-of-service or close system calls, and
// the RTP thread's registration of the descriptors stays. A kept pair stays
// marked in held_pairs, so no draw tries it. Datagrams that reach a kept
// pair belong to its last call: the RTP thread drops them as they come
// (drain_parked_rtp_socket) and a take drops what is left, so none reaches
// the next call; a pair that keeps receiving is closed. Pairs kept longer
// than parked_idle_ns, or that no longer fit the settings, are closed.
// Server half, srv_run_mutex held.
struct parked_pair {
    uint32_t port = 0;            // the even (RTP) port
    bool settings_range = false;  // the range of its last port was the settings' one
    udp_socket rtp_v4, rtcp_v4, rtp_v6, rtcp_v6;
    time_ns parked_at;
    int dropped = 0;  // datagrams dropped since it was parked
    bool fit_checked = false;  // found fit by the sweep of parked_fit
};
constexpr int64_t parked_idle_ns = int64_t(30) * 1000000000;
constexpr int64_t parked_sweep_ns = int64_t(1) * 1000000000;
constexpr int parked_dropped_limit = 64;
// A take drops at most this many datagrams per socket; a pair with more
// waiting is closed rather than used.
constexpr int take_drop_limit = 256;
size_t parked_capacity = 0;
// Held by pointer, and the pairs let go are kept for the next parking: a
// take or a close moves no sockets within the pool, and a parking makes no
// new ones.
std::vector<std::unique_ptr<parked_pair>> parked;
std::vector<std::unique_ptr<parked_pair>> spare_pairs;
// The pairs not yet found fit (below), and bounds of the ports of all
// parked pairs (never narrowed until the pool is empty): while both say
// so, a take walks none of the pool.
size_t unchecked_parked = 0;
uint32_t parked_low_bound = UINT32_MAX;
uint32_t parked_high_bound = 0;
std::vector<uint32_t> parked_candidates;
time_ns parked_swept;

// What the last sweep of close_unfit_parked found the pairs fit for. While
// it stays the same, a pair found fit then is fit still, and only the pairs
// parked since are looked at: a take then costs no walk over the whole pool.
struct parked_fit_key {
    bool v4 = false;
    bool v6 = false;
    str address_v4;
    str address_v6;
    uint32_t low = 0;
    uint32_t high = 0;
    bool operator==(const parked_fit_key&) const = default;
};
parked_fit_key parked_fit;

// Takes entry i out of the pool; its sockets are closed or handed on.
void remove_parked(size_t i)
{
    if (!parked[i]->fit_checked)
        unchecked_parked--;
    std::unique_ptr<parked_pair> gone = std::move(parked[i]);
    if (i + 1 != parked.size())
        parked[i] = std::move(parked.back());
    parked.pop_back();
    spare_pairs.push_back(std::move(gone));
    if (parked.empty()) {
        parked_low_bound = UINT32_MAX;
        parked_high_bound = 0;
    }
}

void close_parked(size_t i)
{
    parked_pair& pair = *parked[i];
    const uint32_t p = pair.port;
    pair.rtp_v4.close();
    pair.rtcp_v4.close();
    pair.rtp_v6.close();
    pair.rtcp_v6.close();
    remove_parked(i);
    release_rtp_pair(p);
}

// The sockets of a family form a whole pair on p: both open on p and
// p + 1, or both closed.
bool whole_family(const udp_socket& rtp, const udp_socket& rtcp, uint32_t p)
{
    if (!rtp.is_open() && !rtcp.is_open())
        return true;
    return rtp.is_open() && rtcp.is_open() && rtp.get_local_port() == int(p) && rtcp.get_local_port() == int(p + 1);
}

// Whether the pair binds what a binding now would: the enabled families
// alone, on the bind addresses read last.
bool binds_as_now(const parked_pair& pair)
{
    if (pair.rtp_v4.is_open() != network_use_ipv4 || pair.rtp_v6.is_open() != network_use_ipv6)
        return false;
    if (network_use_ipv4 && pair.rtp_v4.get_local_address().ip != bind_address_v4)
        return false;
    if (network_use_ipv6 && pair.rtp_v6.get_local_address().ip != bind_address_v6)
        return false;
    return true;
}

// Closes the pairs that no longer fit: another family or address to bind,
// or a port outside the settings' range for a pair that served it.
void close_unfit_parked()
{
    uint32_t low = 0, high = 0;
    range_pairs(0, 0, low, high);
    parked_fit_key now;
    now.v4 = network_use_ipv4;
    now.v6 = network_use_ipv6;
    now.address_v4 = bind_address_v4;
    now.address_v6 = bind_address_v6;
    now.low = low;
    now.high = high;
    const bool same = now == parked_fit;
    if (!same)
        parked_fit = now;
    else if (unchecked_parked == 0)
        return;
    for (size_t i = parked.size(); i-- > 0;) {
        parked_pair& pair = *parked[i];
        if (same && pair.fit_checked)
            continue;
        const bool outside = pair.settings_range && (pair.port < low || pair.port > high);
        if (outside || !binds_as_now(pair)) {
            close_parked(i);
        } else {
            if (!pair.fit_checked)
                unchecked_parked--;
            pair.fit_checked = true;
        }
    }
}

// Whether the last sweep, were it run again with what it found, would find
// the pair fit: a pair parked while that still holds is fit from the start.
bool fits_last_sweep(const parked_pair& pair)
{
    const parked_fit_key& k = parked_fit;
    if (pair.settings_range && (pair.port < k.low || pair.port > k.high))
        return false;
    if (pair.rtp_v4.is_open() != k.v4 || pair.rtp_v6.is_open() != k.v6)
        return false;
    if (k.v4 && pair.rtp_v4.get_local_address().ip != k.address_v4)
        return false;
    if (k.v6 && pair.rtp_v6.get_local_address().ip != k.address_v6)
        return false;
    return true;
}

void close_idle_parked(time_ns now)
{
    if (!parked_swept.is_zero() && now.value >= parked_swept.value && now.value - parked_swept.value < parked_sweep_ns)
        return;
    parked_swept = now;
    for (size_t i = parked.size(); i-- > 0;)
        if (now.value - parked[i]->parked_at.value >= parked_idle_ns)
            close_parked(i);
}

// The open sockets of a kept pair that hold datagrams. The RTP thread drops
// what reaches a kept pair as it comes, so at a take they are nearly always
// empty: one poll over all of them costs one system call where a read of
// each would cost one per socket.
int waiting_sockets(parked_pair& pair, udp_socket* (&waiting)[4])
{
    udp_socket* sockets[] = {&pair.rtp_v4, &pair.rtcp_v4, &pair.rtp_v6, &pair.rtcp_v6};
    pollfd fds[4];
    udp_socket* open[4];
    nfds_t count = 0;
    for (udp_socket* s : sockets) {
        if (!s->is_open())
            continue;
        fds[count] = {s->get_fd(), POLLIN, 0};
        open[count++] = s;
    }
    if (count == 0)
        return 0;
    const int ready = poll(fds, count, 0);
    int found = 0;
    for (nfds_t k = 0; k < count; k++) {
        // A failed poll leaves nothing known: every socket is read.
        if (ready < 0 || (fds[k].revents & (POLLIN | POLLERR)) != 0)
            waiting[found++] = open[k];
    }
    return found;
}

// A random kept pair in [low, high] handed to the port, its stale
// datagrams dropped; 0 when none fits.
uint32_t take_parked(call_port& port, uint32_t low, uint32_t high)
{
    if (parked.empty())
        return 0;
    close_idle_parked(time_ns::now());
    close_unfit_parked();
    for (;;) {
        size_t i = 0;
        if (parked_low_bound >= low && parked_high_bound <= high) {
            // Every pair is in the range: the candidates are the whole pool
            // in its order.
            if (parked.empty())
                return 0;
            i = random_below(uint32_t(parked.size()));
        } else {
            parked_candidates.clear();
            for (size_t k = 0; k < parked.size(); k++)
                if (parked[k]->port >= low && parked[k]->port <= high)
                    parked_candidates.push_back(uint32_t(k));
            if (parked_candidates.empty())
                return 0;
            i = parked_candidates[random_below(uint32_t(parked_candidates.size()))];
        }
        parked_pair& pair = *parked[i];
        bool quiet = true;
        udp_socket* waiting[4];
        const int count = waiting_sockets(pair, waiting);
        for (int k = 0; k < count; k++)
            quiet &= waiting[k]->discard_waiting(take_drop_limit) < take_drop_limit;
        if (!quiet) {
            close_parked(i);
            continue;
        }
        const uint32_t p = pair.port;
        port.rtp_socket_v4 = std::move(pair.rtp_v4);
        port.rtcp_socket_v4 = std::move(pair.rtcp_v4);
        port.rtp_socket_v6 = std::move(pair.rtp_v6);
        port.rtcp_socket_v6 = std::move(pair.rtcp_v6);
        remove_parked(i);
        return p;
    }
}

}  // namespace

void set_rtp_pair_pool_capacity(size_t pairs)
{
    parked_capacity = pairs;
    while (parked.size() > parked_capacity)
        close_parked(parked.size() - 1);
}

size_t parked_rtp_pair_count()
{
    return parked.size();
}

void park_rtp_pair(call_port& port)
{
    const uint32_t p = port.rtp_port;
    const bool v4 = port.rtp_socket_v4.is_open(), v6 = port.rtp_socket_v6.is_open();
    uint32_t low = 0, high = 0;
    range_pairs(port.rtp_port_begin, port.rtp_port_end, low, high);
    const bool keep = parked_capacity > 0 && p != 0 && (v4 || v6) &&
                      whole_family(port.rtp_socket_v4, port.rtcp_socket_v4, p) &&
                      whole_family(port.rtp_socket_v6, port.rtcp_socket_v6, p) && p >= low && p <= high;
    if (!keep) {
        port.rtp_socket_v4.close();
        port.rtcp_socket_v4.close();
        port.rtp_socket_v6.close();
        port.rtcp_socket_v6.close();
        release_rtp_pair(p);
        return;
    }
    const time_ns now = time_ns::now();
    close_idle_parked(now);
    if (parked.size() >= parked_capacity) {
        // Full: the pair kept longest makes room.
        size_t oldest = 0;
        for (size_t i = 1; i < parked.size(); i++)
            if (parked[i]->parked_at.value < parked[oldest]->parked_at.value)
                oldest = i;
        close_parked(oldest);
    }
    // Ports copy the settings' range at their set-up: a pair that served
    // one is closed once the settings leave it out.
    uint32_t settings_low = 0, settings_high = 0;
    range_pairs(0, 0, settings_low, settings_high);
    for (udp_socket* s : {&port.rtp_socket_v4, &port.rtcp_socket_v4, &port.rtp_socket_v6, &port.rtcp_socket_v6})
        s->forget_peers();
    // A pair let go before is filled again; its sockets are closed or were
    // handed on, which leaves them as new ones.
    if (spare_pairs.empty())
        parked.push_back(std::make_unique<parked_pair>());
    else {
        parked.push_back(std::move(spare_pairs.back()));
        spare_pairs.pop_back();
    }
    parked_pair& pair = *parked.back();
    pair.port = p;
    pair.settings_range = low == settings_low && high == settings_high;
    pair.parked_at = now;
    pair.dropped = 0;
    pair.rtp_v4 = std::move(port.rtp_socket_v4);
    pair.rtcp_v4 = std::move(port.rtcp_socket_v4);
    pair.rtp_v6 = std::move(port.rtp_socket_v6);
    pair.rtcp_v6 = std::move(port.rtcp_socket_v6);
    pair.fit_checked = fits_last_sweep(pair);
    if (!pair.fit_checked)
        unchecked_parked++;
    parked_low_bound = std::min(parked_low_bound, p);
    parked_high_bound = std::max(parked_high_bound, p);
}

bool drain_parked_rtp_socket(int fd)
{
    if (fd < 0)
        return false;
    for (size_t i = 0; i < parked.size(); i++) {
        parked_pair& pair = *parked[i];
        for (udp_socket* s : {&pair.rtp_v4, &pair.rtcp_v4, &pair.rtp_v6, &pair.rtcp_v6}) {
            if (s->get_fd() != fd)
                continue;
            pair.dropped += s->discard_waiting(parked_dropped_limit + 1);
            // A peer that goes on sending after its call is no pair to
            // hand to the next one.
            if (pair.dropped > parked_dropped_limit)
                close_parked(i);
            return true;
        }
    }
    return false;
}

void close_idle_rtp_pairs(time_ns now)
{
    if (!parked.empty())
        close_idle_parked(now);
}

void release_rtp_pair(uint32_t rtp_port)
{
    if (rtp_port == 0)
        return;
    mark_pair(held_pairs, rtp_port, false);
    if (!is_marked(refused_pairs, rtp_port))
        list_again(rtp_port);
}

uint32_t random_rtp_port(uint32_t begin, uint32_t end)
{
    read_range(begin, end);
    return (begin + random_below(end - begin)) & ~1u;
}

namespace {

// The port's type of service on its open sockets; a socket that carries it
// already (a kept one) costs no system call.
void set_pair_tos(call_port& port)
{
    for (udp_socket* s : {&port.rtp_socket_v4, &port.rtcp_socket_v4, &port.rtp_socket_v6, &port.rtcp_socket_v6})
        s->set_tos(port.tos);
}

// The port's sockets, bound to pair p, become its own.
uint32_t hold_pair(call_port& port, uint32_t p)
{
    mark_pair(held_pairs, p, true);
    set_pair_tos(port);
    PBX_LOG_DOMAIN(fac_media, 7, port.log_domain, "Port %d: Allocated ports %d and %d", format_arg_int(port.index),
                   format_arg_int(int(p)), format_arg_int(int(p + 1)));
    port.rtp_port = p;
    media_port_sockets_changed(port.index);
    return p;
}

}  // namespace

uint32_t allocate_ports(call_port& port)
{
    srv_run_mutex.must_own("allocate_ports", 0);
    if (port.rtp_port != 0)
        return port.rtp_port;
    read_bind_addresses();
    uint32_t low = 0, high = 0;
    range_pairs(port.rtp_port_begin, port.rtp_port_end, low, high);
    if (const uint32_t p = take_parked(port, low, high)) {
        return hold_pair(port, p);
    }
    for (int attempt = 0; attempt < bind_attempts; attempt++) {
        const uint32_t p = draw_free_pair(port.rtp_port_begin, port.rtp_port_end);
        // A failed try leaves its sockets open until the next try reopens
        // them or the final clean-up closes them.
        if ((network_use_ipv4 && !open_pair(port.rtp_socket_v4, port.rtcp_socket_v4, p, bind_address_v4)) ||
            (network_use_ipv6 && !open_pair(port.rtp_socket_v6, port.rtcp_socket_v6, p, bind_address_v6))) {
            if (refused_since.is_zero())
                refused_since = time_ns::now();
            if (!is_marked(refused_pairs, p))
                refused_list.push_back(p);
            mark_pair(refused_pairs, p, true);
            continue;
        }
        mark_pair(refused_pairs, p, false);
        return hold_pair(port, p);
    }
    port.rtp_socket_v4.close();
    port.rtp_socket_v6.close();
    port.rtcp_socket_v4.close();
    port.rtcp_socket_v6.close();
    PBX_LOG_DOMAIN(fac_media, 1, port.log_domain, "Port %d: Could not allocate sockets!", format_arg_int(port.index));
    return 0;
}

uint32_t allocate_ports(int index)
{
    call_port* port = get_call_port(index);
    return port ? allocate_ports(*port) : 0;
}
