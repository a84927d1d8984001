// Durable batches of row files; see row_sync.h.
//
// A batch belongs to the thread that opened it: the noted rows are kept in
// thread-local state, and only that thread's saves are deferred (another
// thread's saves, a large table's among them, are written as before).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/random.h"
#include "db/row_sync.h"
#include "db/table.h"

namespace {

struct batch_state {
    int depth = 0;
    // In the order of their first note; seen keeps each once.
    std::vector<std::pair<table*, int>> noted;
    std::set<std::pair<table*, int>> seen;
};

thread_local batch_state batch;

std::atomic<uint64_t> batch_syncs{0};
std::atomic<uint64_t> batch_files{0};

// One file of the batch on its way: written to temporary, then renamed
// over path.
struct staged_file {
    table* rows;
    int row;
    str path;
    str temporary;
    str content;
    dev_t device = 0;
    bool placed = false;
};

str c_path(const str& path)
{
    return path + nul_str;
}

str folder_of(const str& path)
{
    const int slash = path.rfind(slash_str);
    return slash > 0 ? path.left(slash) : str(".");
}

// The temporary name beside path: ".<name>.tmp.<random>", which the
// opening of a table removes when a run was cut short.
str temporary_beside(const str& path)
{
    const int slash = path.rfind(slash_str);
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", random_u32());
    str name = slash >= 0 ? path.left(slash + 1) : str();
    name.append_char('.');
    name.append(slash >= 0 ? path.substr_from(slash + 1) : path);
    name.append_cstr(".tmp");
    name.append_cstr(suffix);
    return name;
}

// Noted as this thread's last write cause (core/file.h), so that a REST
// answer names the reason, and logged once per cause of the whole disk.
void log_failure(const char* text, const str& path, int error)
{
    log_write_failure(error, text, path);
}

// The content in a new temporary file, not yet flushed. False (logged)
// when it could not be written; nothing is left behind then.
bool write_temporary(staged_file& f)
{
    f.temporary = temporary_beside(f.path);
    int fd = ::open(c_path(f.temporary).data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        create_parent_directories(f.path);
        fd = ::open(c_path(f.temporary).data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        log_failure("Could not write %s", f.path, errno);
        return false;
    }
    const unsigned char* p = f.content.bytes();
    const size_t n = size_t(f.content.length());
    size_t done = 0;
    int error = 0;
    while (done < n) {
        const ssize_t wrote = ::write(fd, p + done, n - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            error = wrote < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(wrote);
    }
    struct stat st;
    if (error == 0 && fstat(fd, &st) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        log_failure("Could not write %s", f.path, error);
        ::unlink(c_path(f.temporary).data());
        return false;
    }
    f.device = st.st_dev;
    return true;
}

// One sync per file system of the files; the devices whose sync failed
// (logged) go into failed.
void sync_devices(const std::vector<staged_file>& files, std::set<dev_t>& failed)
{
    std::map<dev_t, str> folders;
    for (const staged_file& f : files)
        if (!failed.count(f.device))
            folders.emplace(f.device, folder_of(f.path));
    for (const auto& [device, folder] : folders) {
        const int fd = ::open(c_path(folder).data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int error = fd < 0 || syncfs(fd) != 0 ? errno : 0;
        if (fd >= 0)
            ::close(fd);
        batch_syncs.fetch_add(1, std::memory_order_relaxed);
        if (error != 0) {
            log_write_failure(error, "Could not sync the row files under %s", folder);
            failed.insert(device);
        }
    }
}

bool write_batch(const std::vector<std::pair<table*, int>>& noted)
{
    std::vector<staged_file> files;
    files.reserve(noted.size());
    // The rows whose file did not reach the disk: kept by their table for
    // its next save that works and for the keep-alive job's retry.
    std::vector<std::pair<table*, int>> unsaved;
    bool ok = true;
    for (const auto& [rows, row] : noted) {
        staged_file f{rows, row, str(), str(), str()};
        if (!rows->batch_file(row, f.path, f.content))
            continue;
        if (write_temporary(f)) {
            files.push_back(std::move(f));
        } else {
            unsaved.emplace_back(rows, row);
            ok = false;
        }
    }
    struct keep_unsaved {
        std::vector<std::pair<table*, int>>& rows;
        ~keep_unsaved()
        {
            for (const auto& [t, row] : rows)
                t->batch_file_failed(row);
        }
    } kept{unsaved};
    if (files.empty())
        return ok;
    // The content is on the disk before any name points to it, so that a
    // power loss leaves every file old or new and whole.
    std::set<dev_t> failed;
    sync_devices(files, failed);
    for (staged_file& f : files) {
        if (failed.count(f.device)) {
            ::unlink(c_path(f.temporary).data());
            unsaved.emplace_back(f.rows, f.row);
            continue;
        }
        if (::rename(c_path(f.temporary).data(), c_path(f.path).data()) != 0) {
            log_failure("Could not rename the new file of %s", f.path, errno);
            ::unlink(c_path(f.temporary).data());
            unsaved.emplace_back(f.rows, f.row);
            ok = false;
            continue;
        }
        f.placed = true;
    }
    const size_t before = failed.size();
    std::vector<staged_file> placed;
    for (staged_file& f : files)
        if (f.placed)
            placed.push_back(std::move(f));
    if (!failed.empty())
        ok = false;
    // The renames in turn; a file whose rename did not reach the disk is
    // in place, but its row stays dirty and is written again.
    sync_devices(placed, failed);
    if (failed.size() > before)
        ok = false;
    for (const staged_file& f : placed) {
        if (failed.count(f.device)) {
            unsaved.emplace_back(f.rows, f.row);
            continue;
        }
        f.rows->batch_file_written(f.row, f.content);
        if (f.row != 0)
            batch_files.fetch_add(1, std::memory_order_relaxed);
    }
    return ok;
}

}  // namespace

row_file_batch::row_file_batch()
{
    batch.depth++;
}

row_file_batch::~row_file_batch()
{
    if (open)
        end();
}

bool row_file_batch::end()
{
    if (!open)
        return true;
    open = false;
    if (--batch.depth > 0)
        return true;
    std::vector<std::pair<table*, int>> noted;
    noted.swap(batch.noted);
    batch.seen.clear();
    return write_batch(noted);
}

bool row_batch_note(table& rows, int row)
{
    if (batch.depth == 0)
        return false;
    if (batch.seen.insert({&rows, row}).second)
        batch.noted.emplace_back(&rows, row);
    return true;
}

uint64_t row_batch_sync_count()
{
    return batch_syncs.load(std::memory_order_relaxed);
}

uint64_t row_batch_file_count()
{
    return batch_files.load(std::memory_order_relaxed);
}
