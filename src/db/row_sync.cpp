// The group commit of row files. See row_sync.h.
//
// Who owns what: the state below is guarded by state.lock, which no thread
// holds across a system call that touches the disk. The syncer takes the
// noted folders as one batch, syncs them with the lock released and then
// publishes how far the notes are covered (finished) for row_sync_wait.
//
// The syncer allocates nothing and logs nothing: every allocation of the
// process goes through the pool, whose lock does nothing until the threads
// of the program are started, and a large table may save (and so start the
// syncer) before that. Folder names live in fixed slots; a failure is kept
// in the state and logged by the next thread that notes a folder.
#include "db/row_sync.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"

namespace {

constexpr int max_folders = 64;
constexpr size_t max_folder_length = 1024;   // with the NUL

struct folder_name {
    char path[max_folder_length];
};

struct sync_state {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;   // folders became non-empty
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;   // finished moved on
    folder_name folders[max_folders];                 // noted, not yet taken
    int folder_count = 0;
    folder_name batch[max_folders];                   // the syncer's batch
    uint64_t noted = 0;      // notes so far
    uint64_t finished = 0;   // notes up to this one have been through a sync
    bool last_ok = true;     // how the sync that set finished went
    bool running = false;    // the syncer thread exists in this process
    bool background = true;
    int in_batch = 0;        // syncs running with the lock released
    bool failure_pending = false;      // a failed sync not yet logged
    folder_name failed_folder;
    int failed_errno = 0;
    std::atomic<uint64_t> syncs{0};
};

// Never destroyed: a thread may still sync while the process exits.
never_destroyed<sync_state> state_storage;
sync_state& state = state_storage.value;
pthread_once_t hooks_once = PTHREAD_ONCE_INIT;

// A forked child has no syncer and must not inherit a lock held by one.
void before_fork()
{
    pthread_mutex_lock(&state.lock);
}

void after_fork_parent()
{
    pthread_mutex_unlock(&state.lock);
}

void after_fork_child()
{
    pthread_mutex_init(&state.lock, nullptr);
    pthread_cond_init(&state.work, nullptr);
    pthread_cond_init(&state.done, nullptr);
    state.running = false;
    state.in_batch = 0;
}

// What a normal exit leaves unsynced is synced on the way out.
void at_exit()
{
    row_sync_now();
}

void install_hooks()
{
    pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    std::atexit(at_exit);
}

void sleep_ms(int ms)
{
    struct timespec pause = {ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Called with state.lock held. False when no slot is left.
bool add_folder(const char* path)
{
    for (int i = 0; i < state.folder_count; i++)
        if (std::strcmp(state.folders[i].path, path) == 0)
            return true;
    if (state.folder_count == max_folders)
        return false;
    std::strcpy(state.folders[state.folder_count++].path, path);
    return true;
}

// Called with state.lock held.
void note_failure(const char* path, int error)
{
    if (state.failure_pending)
        return;
    state.failure_pending = true;
    std::strcpy(state.failed_folder.path, path);
    state.failed_errno = error;
}

// One syncfs per file system among the batch's folders. A folder that is
// gone has nothing left to sync; a folder whose sync failed is noted again
// for the next batch. Called without the lock.
bool sync_batch(int count)
{
    dev_t synced_devices[max_folders];
    int device_count = 0;
    bool ok = true;
    for (int i = 0; i < count; i++) {
        const char* folder = state.batch[i].path;
        int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int error = 0;
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            error = errno;
        } else {
            struct stat st;
            bool seen = false;
            if (fstat(fd, &st) == 0)
                for (int d = 0; d < device_count; d++)
                    seen = seen || synced_devices[d] == st.st_dev;
            if (!seen) {
                if (syncfs(fd) == 0) {
                    state.syncs.fetch_add(1, std::memory_order_relaxed);
                    synced_devices[device_count++] = st.st_dev;
                } else {
                    error = errno;
                }
            }
            ::close(fd);
        }
        if (error != 0) {
            ok = false;
            pthread_mutex_lock(&state.lock);
            note_failure(folder, error);
            add_folder(folder);
            pthread_mutex_unlock(&state.lock);
        }
    }
    return ok;
}

// Takes the noted folders, syncs them and publishes the outcome. Called
// with state.lock held; returns with it held. Only one batch runs at a
// time (the slots of the batch are shared).
bool run_batch_locked()
{
    while (state.in_batch > 0)
        pthread_cond_wait(&state.done, &state.lock);
    const int count = state.folder_count;
    std::memcpy(state.batch, state.folders, sizeof(folder_name) * size_t(count));
    state.folder_count = 0;
    const uint64_t covered = state.noted;
    state.in_batch++;
    pthread_mutex_unlock(&state.lock);
    const bool ok = sync_batch(count);
    pthread_mutex_lock(&state.lock);
    state.in_batch--;
    if (covered > state.finished) {
        state.finished = covered;
        state.last_ok = ok;
    }
    pthread_cond_broadcast(&state.done);
    return ok;
}

void* syncer_main(void*)
{
    pthread_mutex_lock(&state.lock);
    for (;;) {
        while (state.folder_count == 0 || !state.background)
            pthread_cond_wait(&state.work, &state.lock);
        // The rows saved within the window join this batch.
        pthread_mutex_unlock(&state.lock);
        sleep_ms(row_sync_batch_window_ms);
        pthread_mutex_lock(&state.lock);
        if (!state.background || state.folder_count == 0)
            continue;
        if (!run_batch_locked()) {
            // A disk that refuses syncs is not asked again at once.
            pthread_mutex_unlock(&state.lock);
            sleep_ms(1000);
            pthread_mutex_lock(&state.lock);
        }
    }
    return nullptr;
}

// Called with state.lock held.
void start_syncer_locked()
{
    if (state.running || !state.background)
        return;
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attributes, syncer_main, nullptr) == 0) {
        pthread_setname_np(thread, "rowsync");
        state.running = true;
    }
    pthread_attr_destroy(&attributes);
}

}  // namespace

void row_sync_note(const str& folder)
{
    if (folder.is_empty())
        return;
    pthread_once(&hooks_once, install_hooks);
    char path[max_folder_length];
    const bool fits = size_t(folder.length()) < sizeof path;
    if (fits) {
        std::memcpy(path, folder.data(), size_t(folder.length()));
        path[folder.length()] = 0;
    }
    pthread_mutex_lock(&state.lock);
    const bool was_empty = state.folder_count == 0;
    const bool kept = fits && add_folder(path);
    if (kept)
        state.noted++;
    start_syncer_locked();
    if (was_empty && kept && state.running)
        pthread_cond_signal(&state.work);
    bool failed = state.failure_pending;
    folder_name failed_folder;
    int failed_errno = state.failed_errno;
    if (failed) {
        std::memcpy(failed_folder.path, state.failed_folder.path, sizeof failed_folder.path);
        state.failure_pending = false;
    }
    // Without a syncer (it could not be started) nothing else would sync.
    const bool unserved = state.background && !state.running;
    pthread_mutex_unlock(&state.lock);
    if (failed)
        PBX_LOG(fac_general, 1, "Could not sync the files under %s: %s", format_arg_cstr(failed_folder.path),
                format_arg_cstr(std::strerror(failed_errno)));
    // A name too long for a slot, a full list or no syncer: the caller syncs.
    if (!kept || unserved) {
        const str c_folder = folder + nul_str;
        int fd = ::open(c_folder.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || syncfs(fd) != 0)
            PBX_LOG(fac_general, 1, "Could not sync the files under %s", format_arg_str(folder));
        else
            state.syncs.fetch_add(1, std::memory_order_relaxed);
        if (fd >= 0)
            ::close(fd);
    }
}

bool row_sync_now()
{
    pthread_mutex_lock(&state.lock);
    bool ok = true;
    if (state.folder_count > 0 || state.finished < state.noted)
        ok = run_batch_locked();
    pthread_mutex_unlock(&state.lock);
    return ok;
}

bool row_sync_wait()
{
    pthread_mutex_lock(&state.lock);
    const uint64_t target = state.noted;
    bool ok;
    if (!state.running || !state.background) {
        ok = state.finished >= target ? state.last_ok : run_batch_locked();
    } else {
        while (state.finished < target)
            pthread_cond_wait(&state.done, &state.lock);
        ok = state.last_ok;
    }
    pthread_mutex_unlock(&state.lock);
    return ok;
}

void row_sync_set_background(bool on)
{
    pthread_once(&hooks_once, install_hooks);
    pthread_mutex_lock(&state.lock);
    state.background = on;
    if (on) {
        start_syncer_locked();
        if (state.running)
            pthread_cond_signal(&state.work);
    } else {
        // A batch under way finishes before the caller counts on none.
        while (state.in_batch > 0)
            pthread_cond_wait(&state.done, &state.lock);
    }
    pthread_mutex_unlock(&state.lock);
}

uint64_t row_sync_count()
{
    return state.syncs.load(std::memory_order_relaxed);
}
