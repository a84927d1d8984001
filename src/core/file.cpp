// File helpers. See file.h.
#include "core/file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/format.h"
#include "core/log.h"
#include "core/random.h"

namespace {

// Texts are int32-sized; a file larger than this is not read into one.
constexpr int64_t max_file_bytes = int64_t{1} << 30;
constexpr int read_chunk = 2048;
constexpr int write_chunk = 262144;

// The path as the system call wants it: its bytes with a NUL after them.
str c_path(const str& path)
{
    return path + nul_str;
}

// Without an access-time update where the process may ask for that (its
// own files): the first start after many rows were written reads each of
// them, and an update would make every read a journalled inode write.
int open_read(const str& normalized)
{
    const str path = c_path(normalized);
    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
    return ::open(path.data(), O_RDONLY | O_CLOEXEC);
}

// Reads until end of file in chunks (files whose status reports size 0:
// the kernel's process files, pipes, empty files).
str read_chunks(int fd)
{
    str text;
    char buffer[read_chunk];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        if (text.length() + got > max_file_bytes)
            break;
        text.append_bytes(buffer, static_cast<int>(got));
    }
    return text;
}

// Reads exactly n bytes into a new text; the bytes read when fewer came,
// "" when none did.
str read_exactly(int fd, int n)
{
    str text;
    text.writable(n);
    ssize_t got = ::read(fd, text.writable_data(), static_cast<size_t>(n));
    if (got == n)
        return text;
    if (got > 0)
        return text.left(static_cast<int>(got));
    return str();
}

// Status of an open-for-reading path; false when it cannot be opened or
// examined.
bool stat_path(const str& path, struct stat& st)
{
    if (path.is_empty())
        return false;
    int fd = open_read(normalize_path(path));
    if (fd < 0)
        return false;
    bool ok = fstat(fd, &st) == 0;
    ::close(fd);
    return ok;
}

// A name in the same folder for the new content of path: hidden (leading
// dot) so that folder scans skip it, and unique per writer.
str temporary_name(const str& path)
{
    int slash = path.rfind(slash_str);
    str folder = slash >= 0 ? path.left(slash + 1) : str();
    str base = slash >= 0 ? path.substr_from(slash + 1) : path;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", random_u32());
    str name = folder;
    name.append_char('.');
    name.append(base);
    name.append_cstr(".tmp");
    name.append_cstr(suffix);
    return name;
}

// A rename is durable only once the folder that holds the name is on disk
// too: without this, a power loss after a save reported as done can bring
// back the old file, or no file at all for a new one.
bool sync_parent_folder(const str& path)
{
    int slash = path.rfind(slash_str);
    return sync_folder(slash > 0 ? path.left(slash) : slash == 0 ? str("/") : str("."));
}

// The cause of this thread's last failed write, 0 after one that worked.
thread_local int last_write_errno = 0;
// The resource cause already logged (a full disk, a read-only or failing
// file system): every save fails for it until it ends, and one line says
// so; 0 when none is. A write that works ends it.
std::atomic<int> logged_cause{0};

bool is_resource_cause(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EROFS || err == EIO || err == EFBIG;
}

void note_write_worked()
{
    last_write_errno = 0;
    if (logged_cause.load(std::memory_order_relaxed) != 0)
        logged_cause.store(0, std::memory_order_relaxed);
}

}  // namespace

bool sync_folder(const str& folder)
{
    int fd = ::open(c_path(folder).data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // EINVAL: a file system that cannot sync folders (nothing to gain).
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

int write_error()
{
    return last_write_errno;
}

str write_error_reason()
{
    return str(std::strerror(last_write_errno != 0 ? last_write_errno : EIO));
}

// A failed write's line, with the system's reason after the text. A
// resource cause is logged once until a write works again; a cause of one
// path alone (a missing folder, a name in the way) every time.
void log_write_failure(int err, const char* text, const str& a, const str* b)
{
    if (err == 0)
        err = EIO;
    last_write_errno = err;
    if (is_resource_cause(err) && logged_cause.exchange(err, std::memory_order_relaxed) == err)
        return;
    if (!is_log_enabled(fac_general, 1))
        return;
    str line = b ? format(text, format_arg_str(a), format_arg_str(*b)) : format(text, format_arg_str(a));
    PBX_LOG(fac_general, 1, "%s: %s", format_arg_str(line), format_arg_cstr(std::strerror(err)));
}


str normalize_path(const str& path)
{
    str out;
    const int n = path.length();
    if (n == 0)
        return out;
    out.reserve(n);
    const unsigned char* p = path.bytes();
    for (int i = 0; i < n; i++) {
        if (p[i] == '\\')
            out.append_char('/');
        else if (p[i] != 0)
            out.append_char(static_cast<char>(p[i]));
    }
    return out;
}

bool path_is_confined(const str& path)
{
    const int n = path.length();
    if (n == 0)
        return false;
    const unsigned char* p = path.bytes();
    if (p[0] == '/' || p[0] == '\\')
        return false;
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i < n && p[i] == 0)
            return false;
        if (i == n || p[i] == '/' || p[i] == '\\') {
            if (i - start == 2 && p[start] == '.' && p[start + 1] == '.')
                return false;
            start = i + 1;
        }
    }
    return true;
}

str read_file(const str& path, bool quiet)
{
    if (path.is_empty())
        return str();
    str name = normalize_path(path);
    int fd = open_read(name);
    if (fd < 0)
        return str();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (!quiet)
            PBX_LOG(fac_general, 1, "Could not fstat %s", format_arg_str(name));
        ::close(fd);
        return str();
    }
    str text;
    if (st.st_size > max_file_bytes) {
        if (!quiet)
            PBX_LOG(fac_general, 1, "Could not read %s: the file is too large", format_arg_str(name));
    } else if (st.st_size > 0) {
        text = read_exactly(fd, static_cast<int>(st.st_size));
    } else {
        text = read_chunks(fd);
    }
    ::close(fd);
    return text;
}

bool read_file_part(const str& path, int offset, int count, int& size, int& mtime, str& text)
{
    if (path.is_empty())
        return false;
    int fd = open_read(normalize_path(path));
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (offset < 0)
        offset = 0;
    if (st.st_size > 0) {
        size = static_cast<int>(st.st_size);
        mtime = static_cast<int>(st.st_mtime);
        // An offset past the end or a count of 0 or less reads nothing.
        int64_t n = static_cast<int64_t>(st.st_size) - offset;
        if (count < n)
            n = count;
        text = str();
        if (n > 0 && n <= max_file_bytes) {
            if (offset > 0)
                lseek(fd, offset, SEEK_SET);
            text = read_exactly(fd, static_cast<int>(n));
            if (text.length() != n)
                text = str();
        }
    } else {
        str whole = read_chunks(fd);
        size = whole.length();
        mtime = static_cast<int>(st.st_mtime);
        int n = whole.length() - offset;
        if (count < n)
            n = count;
        text = whole.substr(offset, n);
    }
    ::close(fd);
    return true;
}

bool file_exists(const str& path)
{
    struct stat st;
    return stat_path(path, st) && st.st_size != 0;
}

int file_size(const str& path)
{
    struct stat st;
    return stat_path(path, st) ? static_cast<int>(st.st_size) : 0;
}

int file_mtime(const str& path)
{
    struct stat st;
    return stat_path(path, st) ? static_cast<int>(st.st_mtime) : 0;
}

bool is_directory(const str& path)
{
    struct stat st;
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

void create_parent_directories(const str& path)
{
    str name = normalize_path(path);
    const unsigned char* p = name.bytes();
    const int n = name.length();
    // Each "/" that ends a component (not the leading one, not one of a
    // run) closes a folder to create; the last component is never created.
    for (int i = 1; i < n; i++) {
        if (p[i] != '/' || p[i - 1] == '/')
            continue;
        str folder = name.left(i);
        mkdir(c_path(folder).data(), 0700);   // an existing folder is the normal case
    }
}

bool write_file(const str& data, const str& path, bool durable)
{
    str name = normalize_path(path);
    if (name.is_empty() || name.at(name.length() - 1) == '/') {
        log_write_failure(EISDIR, "Could not open %s for writing", name);
        return false;
    }
    // The folders exist on nearly every save; they are made only when the
    // file cannot be created without them.
    str temporary = temporary_name(name);
    int fd = ::open(c_path(temporary).data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        create_parent_directories(name);
        fd = ::open(c_path(temporary).data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        log_write_failure(errno, "Could not open %s for writing", name);
        return false;
    }
    int err = 0;
    const unsigned char* p = data.bytes();
    const int n = data.length();
    int done = 0;
    while (done < n) {
        int chunk = n - done < write_chunk ? n - done : write_chunk;
        ssize_t wrote = ::write(fd, p + done, static_cast<size_t>(chunk));
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes to a regular file means no room.
            err = wrote < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<int>(wrote);
    }
    if (err == 0 && durable && fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0) {
        log_write_failure(err, "Could not write %s", name);
        remove_file(temporary, true);
        return false;
    }
    if (rename(c_path(temporary).data(), c_path(name).data()) != 0) {
        log_write_failure(errno, "Cannot rename file %s to %s", temporary, &name);
        remove_file(temporary, true);
        return false;
    }
    note_write_worked();
    // The new content is in place either way; a failed folder sync leaves
    // it less certain to outlive a power loss, which is worth a log line.
    if (durable && !sync_parent_folder(name))
        PBX_LOG(fac_general, 1, "Could not sync the folder of %s: %s", format_arg_str(name),
                format_arg_cstr(std::strerror(errno)));
    return true;
}

bool append_file(const str& data, const str& path)
{
    str name = normalize_path(path);
    int fd = name.is_empty() ? -1 : ::open(c_path(name).data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        create_parent_directories(name);
        fd = ::open(c_path(name).data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        log_write_failure(name.is_empty() ? ENOENT : errno, "Could not open %s for writing", name);
        return false;
    }
    bool ok = true;
    const int n = data.length();
    int done = 0;
    while (done < n) {
        ssize_t wrote = ::write(fd, data.data() + done, static_cast<size_t>(n - done));
        if (wrote > 0) {
            // A short write is followed by one that tells why it stopped.
            done += static_cast<int>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        const int err = wrote < 0 ? errno : ENOSPC;
        // A part written would be a torn record under the next append:
        // the file is cut back to what it held.
        struct stat st;
        if (done > 0 && fstat(fd, &st) == 0 && st.st_size >= done)
            (void)ftruncate(fd, st.st_size - done);
        log_write_failure(err, "Could not write %s", name);
        ok = false;
        break;
    }
    ::close(fd);
    if (ok)
        note_write_worked();
    return ok;
}

void list_directory(std::vector<directory_entry>& entries, const str& path)
{
    str folder = normalize_path(path);
    if (folder.length() > 1 && folder.at(folder.length() - 1) == '/')
        folder = folder.left(folder.length() - 1);
    DIR* dir = opendir(c_path(folder).data());
    if (!dir)
        return;
    while (struct dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        directory_entry entry;
        entry.name = str(d->d_name);
        str full = folder;
        full.append_char('/');
        full.append(entry.name);
        struct stat st;
        if (lstat(c_path(full).data(), &st) == 0) {
            entry.is_dir = S_ISDIR(st.st_mode);
            entry.size = static_cast<int32_t>(st.st_size);
            // A link reports its target; a target text that does not fit
            // the 256-byte buffer leaves the link as it is.
            if (S_ISLNK(st.st_mode) && st.st_size >= 0 && st.st_size < 255) {
                char target[256];
                ssize_t got = readlink(c_path(full).data(), target, static_cast<size_t>(st.st_size) + 1);
                if (got >= 0 && got <= st.st_size) {
                    target[got] = 0;
                    // A relative target is relative to the link's folder.
                    str target_path = target[0] == '/' ? str(target) : folder + slash_str + str(target);
                    struct stat target_st;
                    if (got > 0 && lstat(c_path(target_path).data(), &target_st) == 0) {
                        entry.is_dir = S_ISDIR(target_st.st_mode);
                        entry.size = static_cast<int32_t>(target_st.st_size);
                    }
                }
            }
        }
        entries.push_back(entry);
    }
    closedir(dir);
}

void remove_file(const str& path, bool quiet)
{
    if (unlink(c_path(path).data()) != 0 && !quiet)
        PBX_LOG(fac_general, 1, "Cannot remove file %s", format_arg_str(path));
}

void rename_file(const str& old_path, const str& new_path)
{
    if (rename(c_path(old_path).data(), c_path(new_path).data()) != 0)
        PBX_LOG(fac_general, 1, "Cannot rename file %s to %s", format_arg_str(old_path), format_arg_str(new_path));
}

int set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}
