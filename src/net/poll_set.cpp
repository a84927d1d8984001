#include "net/poll_set.h"

#include <unistd.h>

#include <algorithm>

void poll_set::clear()
{
    // Only the slots of this pass's entries were set: the index spans the
    // highest descriptor ever added (thousands with the media sockets), so
    // filling it whole would cost more than the entries.
    for (int32_t i = 0; i < count; i++)
        index[static_cast<size_t>(entries[static_cast<size_t>(i)].fd)] = -1;
    count = 0;
}

void poll_set::add(int fd, bool want_read, bool want_write)
{
    if (fd < 0)
        return;
    if (static_cast<size_t>(count) >= entries.size())
        entries.resize(std::max<size_t>(2, entries.size() * 2), pollfd{0, 0, 0});
    pollfd& e = entries[static_cast<size_t>(count)];
    e.fd = fd;
    e.events = 0;
    e.revents = 0;
    if (want_read)
        e.events |= POLLIN;
    if (want_write)
        e.events |= POLLOUT;
    size_t capacity = index.size();
    while (static_cast<size_t>(fd) >= capacity)
        capacity = std::max<size_t>(2, capacity * 2);
    if (capacity != index.size())
        index.resize(capacity, -1);
    index[static_cast<size_t>(fd)] = count;
    count++;
}

void poll_set::add_ready(int fd, short revents)
{
    if (fd < 0)
        return;
    add(fd, (revents & POLLIN) != 0, (revents & POLLOUT) != 0);
    entries[static_cast<size_t>(count - 1)].revents = revents;
}

int poll_set::wait(int timeout_ms)
{
    if (count == 0) {
        // A loop with nothing to watch still paces itself.
        if (timeout_ms > 0)
            usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return 0;
    }
    return ::poll(entries.data(), static_cast<nfds_t>(count), timeout_ms);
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
