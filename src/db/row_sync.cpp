// The group commit of row files. See row_sync.h.
//
// Who owns what: the state below is guarded by state.lock, which no thread
// holds across a system call that touches the disk. The syncer takes the
// noted folders as one batch, syncs them with the lock released and then
// publishes how far the notes are covered (finished) for row_sync_wait.
#include "db/row_sync.h"

#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"

namespace {

struct sync_state {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;   // folders became non-empty
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;   // finished moved on
    std::vector<std::string> folders;                 // noted, not yet taken
    uint64_t noted = 0;      // notes so far
    uint64_t finished = 0;   // notes up to this one have been through a sync
    bool last_ok = true;     // how the sync that set finished went
    bool running = false;    // the syncer thread exists in this process
    bool background = true;
    int in_batch = 0;        // syncs running with the lock released
    std::atomic<uint64_t> syncs{0};
};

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

// One syncfs per file system among the folders. A folder that is gone has
// nothing left to sync. Folders whose sync failed go to failed.
bool sync_folders(const std::vector<std::string>& folders, std::vector<std::string>& failed)
{
    std::vector<dev_t> synced_devices;
    bool ok = true;
    for (const std::string& folder : folders) {
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            PBX_LOG(fac_general, 1, "Could not open folder %s to sync it", format_arg_cstr(folder.c_str()));
            failed.push_back(folder);
            ok = false;
            continue;
        }
        struct stat st;
        bool seen = false;
        if (fstat(fd, &st) == 0) {
            for (dev_t device : synced_devices)
                seen = seen || device == st.st_dev;
        }
        if (!seen) {
            if (syncfs(fd) == 0) {
                state.syncs.fetch_add(1, std::memory_order_relaxed);
                synced_devices.push_back(st.st_dev);
            } else {
                PBX_LOG(fac_general, 1, "Could not sync the files under %s", format_arg_cstr(folder.c_str()));
                failed.push_back(folder);
                ok = false;
            }
        }
        ::close(fd);
    }
    return ok;
}

void add_folder(const std::string& folder)
{
    for (const std::string& known : state.folders)
        if (known == folder)
            return;
    state.folders.push_back(folder);
}

// Takes the noted folders, syncs them and publishes the outcome. Called
// with state.lock held; returns with it held.
bool run_batch_locked()
{
    std::vector<std::string> batch;
    batch.swap(state.folders);
    const uint64_t covered = state.noted;
    state.in_batch++;
    pthread_mutex_unlock(&state.lock);
    std::vector<std::string> failed;
    const bool ok = sync_folders(batch, failed);
    pthread_mutex_lock(&state.lock);
    state.in_batch--;
    for (const std::string& folder : failed)
        add_folder(folder);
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
        while (state.folders.empty() || !state.background)
            pthread_cond_wait(&state.work, &state.lock);
        // The rows saved within the window join this batch.
        pthread_mutex_unlock(&state.lock);
        sleep_ms(row_sync_batch_window_ms);
        pthread_mutex_lock(&state.lock);
        if (!state.background || state.folders.empty())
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
    } else {
        PBX_LOG(fac_general, 0, "Could not start the row file syncer; saves sync in the caller");
    }
    pthread_attr_destroy(&attributes);
}

}  // namespace

void row_sync_note(const str& folder)
{
    if (folder.is_empty())
        return;
    pthread_once(&hooks_once, install_hooks);
    const std::string path(folder.data(), size_t(folder.length()));
    pthread_mutex_lock(&state.lock);
    const bool was_empty = state.folders.empty();
    add_folder(path);
    state.noted++;
    start_syncer_locked();
    if (was_empty && state.running)
        pthread_cond_signal(&state.work);
    pthread_mutex_unlock(&state.lock);
}

bool row_sync_now()
{
    pthread_mutex_lock(&state.lock);
    bool ok = true;
    if (!state.folders.empty() || state.finished < state.noted)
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
