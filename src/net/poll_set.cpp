#include "net/poll_set.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

// epoll answers with poll's bits.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR && EPOLLHUP == POLLHUP &&
              EPOLLPRI == POLLPRI);

void poll_set::clear()
{
    // Only the slots of this pass's entries were set: the index spans the
    // highest descriptor ever added (thousands with the media sockets), so
    // filling it whole would cost more than the entries.
    for (int32_t i = 0; i < count; i++)
        index[static_cast<size_t>(entries[static_cast<size_t>(i)].fd)] = -1;
    count = 0;
    kept_count = 0;
    handed_over = false;
}

void poll_set::add_entry(int fd, bool want_read, bool want_write, uint64_t identity)
{
    if (static_cast<size_t>(count) >= entries.size()) {
        const size_t grown = std::max<size_t>(2, entries.size() * 2);
        entries.resize(grown, pollfd{0, 0, 0});
        identities.resize(grown, 0);
    }
    pollfd& e = entries[static_cast<size_t>(count)];
    e.fd = fd;
    e.events = 0;
    e.revents = 0;
    if (want_read)
        e.events |= POLLIN;
    if (want_write)
        e.events |= POLLOUT;
    identities[static_cast<size_t>(count)] = identity;
    if (identity != 0)
        kept_count++;
    size_t capacity = index.size();
    while (static_cast<size_t>(fd) >= capacity)
        capacity = std::max<size_t>(2, capacity * 2);
    if (capacity != index.size())
        index.resize(capacity, -1);
    index[static_cast<size_t>(fd)] = count;
    count++;
}

void poll_set::add(int fd, bool want_read, bool want_write)
{
    if (fd < 0)
        return;
    add_entry(fd, want_read, want_write, 0);
}

void poll_set::keep(int fd, uint64_t identity, bool want_read, bool want_write)
{
    if (fd < 0)
        return;
    add_entry(fd, want_read, want_write, identity);
}

void poll_set::add_ready(int fd, short revents)
{
    if (fd < 0)
        return;
    add(fd, (revents & POLLIN) != 0, (revents & POLLOUT) != 0);
    entries[static_cast<size_t>(count - 1)].revents = revents;
}

bool poll_set::hand_to_kernel(int32_t i)
{
    const pollfd& e = entries[static_cast<size_t>(i)];
    const uint64_t identity = identities[static_cast<size_t>(i)];
    if (static_cast<size_t>(e.fd) >= kernel.size())
        kernel.resize(std::max<size_t>(static_cast<size_t>(e.fd) + 1, kernel.size() * 2));
    kernel_entry& k = kernel[static_cast<size_t>(e.fd)];
    if (k.identity == identity && k.events == e.events) {
        if (k.pass != pass) {
            k.pass = pass;
            kept_seen++;
        }
        return true;
    }
    const uint32_t events = static_cast<uint32_t>(static_cast<unsigned short>(e.events));
    const uint32_t tag = ++next_tag;
    const uint64_t data = (uint64_t(tag) << 32) | static_cast<uint32_t>(e.fd);
    bool done = false;
    if (k.identity == identity) {
        // The same descriptor with another interest.
        done = kernel_set->modify(e.fd, events, data) || (errno == ENOENT && kernel_set->add(e.fd, events, data));
    } else {
        // Another descriptor under the number: what was kept for the old
        // one went with its close, unless it is still open (then it goes).
        if (k.identity != 0)
            kernel_set->unwatch(e.fd);
        done = kernel_set->add(e.fd, events, data) || (errno == EEXIST && kernel_set->modify(e.fd, events, data));
    }
    if (!done) {
        // Whatever the kernel still holds under the number goes, and the
        // walk of this wait takes the entry off the list.
        kernel_set->unwatch(e.fd);
        k.identity = 0;
        k.events = 0;
        refused = true;
        return false;
    }
    k.identity = identity;
    k.events = e.events;
    k.tag = tag;
    if (k.pass != pass) {
        k.pass = pass;
        kept_seen++;
    }
    if (!k.listed) {
        k.listed = true;
        registered.push_back(e.fd);
    }
    return true;
}

void poll_set::drop_left_out()
{
    for (size_t i = 0; i < registered.size();) {
        const int fd = registered[i];
        kernel_entry& k = kernel[static_cast<size_t>(fd)];
        if (k.identity != 0 && k.pass == pass) {
            i++;
            continue;
        }
        // Left out of this pass (or refused): the kernel forgets it; a
        // closed descriptor has gone from its set already.
        if (k.identity != 0)
            kernel_set->unwatch(fd);
        k.identity = 0;
        k.events = 0;
        k.listed = false;
        registered[i] = registered.back();
        registered.pop_back();
    }
}

int poll_set::take_events(int n)
{
    int answered = 0;
    for (int i = 0; i < n; i++) {
        const epoll_event& event = events[static_cast<size_t>(i)];
        const int fd = static_cast<int>(event.data.u64 & 0xffffffffu);
        const uint32_t tag = static_cast<uint32_t>(event.data.u64 >> 32);
        // An event of a registration since replaced (a descriptor still
        // open elsewhere under an old number) answers nothing.
        if (fd < 0 || static_cast<size_t>(fd) >= kernel.size() || static_cast<size_t>(fd) >= index.size())
            continue;
        const kernel_entry& k = kernel[static_cast<size_t>(fd)];
        if (k.identity == 0 || k.tag != tag || k.pass != pass)
            continue;
        const int32_t e = index[static_cast<size_t>(fd)];
        if (e < 0 || identities[static_cast<size_t>(e)] == 0)
            continue;
        entries[static_cast<size_t>(e)].revents = static_cast<short>(event.events & 0xffff);
        answered++;
    }
    return answered;
}

int poll_set::kept_wait(int timeout_ms)
{
    const int n = kernel_set->wait(events.data(), static_cast<int>(events.size()), timeout_ms);
    if (n < 0)
        return -1;
    return take_events(n);
}

int poll_set::mixed_wait(int timeout_ms)
{
    // The added entries, then the epoll set when something is kept.
    polled.clear();
    for (int32_t i = 0; i < count; i++)
        if (identities[static_cast<size_t>(i)] == 0)
            polled.push_back(entries[static_cast<size_t>(i)]);
    const bool with_kept = !registered.empty();
    if (with_kept)
        polled.push_back(pollfd{kernel_set->descriptor(), POLLIN, 0});
    const int n = ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeout_ms);
    if (n < 0)
        return -1;
    int answered = n;
    size_t p = 0;
    for (int32_t i = 0; i < count; i++)
        if (identities[static_cast<size_t>(i)] == 0)
            entries[static_cast<size_t>(i)].revents = polled[p++].revents;
    if (with_kept && polled.back().revents != 0) {
        // The epoll set itself is no entry: its answer is those it holds.
        answered--;
        const int ready = kernel_set->wait(events.data(), static_cast<int>(events.size()), 0);
        if (ready > 0)
            answered += take_events(ready);
    }
    return answered;
}

void poll_set::hand_over()
{
    if (handed_over || count == 0)
        return;
    handed_over = true;
    pass++;
    kept_seen = 0;
    refused = false;
    if (kept_count > 0 && !kernel_set && !epoll_failed) {
        kernel_set = std::make_unique<epoll_set>();
        if (!kernel_set->is_open()) {
            // Logged by the set; every entry is polled from now on.
            kernel_set.reset();
            epoll_failed = true;
        }
    }
    polled_entries = 0;
    for (int32_t i = 0; i < count; i++) {
        uint64_t& identity = identities[static_cast<size_t>(i)];
        if (identity != 0 && (!kernel_set || !hand_to_kernel(i)))
            identity = 0;  // polled in this pass
        if (identity == 0)
            polled_entries++;
    }
    if (kernel_set) {
        // Each descriptor the kernel holds and this pass kept was seen
        // once: when they are as many, none was left out.
        if (refused || static_cast<size_t>(kept_seen) != registered.size())
            drop_left_out();
        if (events.size() < registered.size())
            events.resize(std::max<size_t>(registered.size(), events.size() * 2));
    }
}

int poll_set::wait(int timeout_ms)
{
    if (count == 0) {
        // A loop with nothing to watch still paces itself.
        if (timeout_ms > 0)
            usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return 0;
    }
    hand_over();
    handed_over = false;
    if (polled_entries == 0 && !registered.empty())
        return kept_wait(timeout_ms);
    return mixed_wait(timeout_ms);
}

short poll_set::returned(int fd) const
{
    if (fd < 0 || static_cast<size_t>(fd) >= index.size())
        return 0;
    const int32_t e = index[static_cast<size_t>(fd)];
    if (e < 0 || static_cast<size_t>(e) >= entries.size())
        return 0;
    return entries[static_cast<size_t>(e)].revents;
}
