#include "system/folder_lock.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"

const char folder_lock_name[] = "pbx.lock";

namespace {

// Never closed: the lock lasts as long as the process.
int lock_fd = -1;

str working_folder()
{
    char folder[4096];
    return getcwd(folder, sizeof folder) ? str(folder) : str(".");
}

}  // namespace

bool lock_working_folder(str& error)
{
    if (lock_fd >= 0)
        return true;
    const int fd = open(folder_lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = format("Cannot open the lock file %s in %s: %s", format_arg_cstr(folder_lock_name),
                       format_arg_str(working_folder()), format_arg_cstr(std::strerror(errno)));
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        close(fd);
        if (code == EWOULDBLOCK)
            error = format("Another PBX process is running in %s (it holds %s); not starting a second one",
                           format_arg_str(working_folder()), format_arg_cstr(folder_lock_name));
        else
            error = format("Cannot lock %s in %s: %s", format_arg_cstr(folder_lock_name),
                           format_arg_str(working_folder()), format_arg_cstr(std::strerror(code)));
        return false;
    }
    lock_fd = fd;
    return true;
}
