#include "net/epoll_set.h"

#include <unistd.h>

#include <cerrno>

#include "core/format.h"
#include "core/log.h"

epoll_set::epoll_set()
{
    fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        PBX_LOG(fac_general, 1, "epoll_create1 fails (errno %d)", format_arg_int(errno));
}

epoll_set::~epoll_set()
{
    if (fd >= 0)
        ::close(fd);
}

static bool control(int fd, int operation, int descriptor, uint32_t events, uint64_t tag)
{
    if (fd < 0 || descriptor < 0) {
        errno = EBADF;
        return false;
    }
    epoll_event event = {};
    event.events = events;
    event.data.u64 = tag;
    return epoll_ctl(fd, operation, descriptor, &event) == 0;
}

bool epoll_set::add(int descriptor, uint32_t events, uint64_t tag)
{
    return control(fd, EPOLL_CTL_ADD, descriptor, events, tag);
}

bool epoll_set::modify(int descriptor, uint32_t events, uint64_t tag)
{
    return control(fd, EPOLL_CTL_MOD, descriptor, events, tag);
}

bool epoll_set::watch(int descriptor, uint64_t tag)
{
    return add(descriptor, EPOLLIN, tag) || (errno == EEXIST && modify(descriptor, EPOLLIN, tag));
}

void epoll_set::unwatch(int descriptor)
{
    if (fd < 0 || descriptor < 0)
        return;
    epoll_event unused = {};
    epoll_ctl(fd, EPOLL_CTL_DEL, descriptor, &unused);
}

int epoll_set::wait(epoll_event* events, int max_events, int timeout_ms)
{
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    return epoll_wait(fd, events, max_events, timeout_ms);
}
