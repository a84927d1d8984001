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
// in the state and logged by the next thread that notes a folder. Journal
// records are built by the noting threads in journal_pending (they grow it);
// a batch swaps it with journal_writing, whose bytes only the batch touches
// until it is done.
//
// The journal file: a header of journal_header_bytes ("PBXROWJ1", the
// generation as 8 bytes big-endian, the boot id NUL-padded to 40 bytes, the
// CRC-32 of those 56 bytes, 4 zero bytes), then records:
//   4 bytes big-endian payload length, 4 bytes CRC-32 of the generation (8
//   bytes big-endian) and the payload, then the payload: one kind byte ('s'
//   a row file written, 'x' a row file removed, 'f' other files of the
//   folder changed), 4 bytes row, 2 bytes folder length, the folder, and
//   for 's' the row file's content.
// After the records the file holds zeros written ahead (see
// journal_make_room) or records of an older generation. A checkpoint bumps
// the generation, so records of an older one left beyond the end of the
// newer ones fail their check; a reader stops at the first record that
// fails it or is cut short, and at zeros.
#include "db/row_sync.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "core/byte_order.h"
#include "core/crc32.h"
#include "core/directory.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "db/table.h"

namespace {

constexpr int max_folders = 64;
constexpr size_t max_folder_length = 1024;   // with the NUL

constexpr int journal_header_bytes = 64;
constexpr int journal_boot_bytes = 40;
const char journal_magic[9] = "PBXROWJ1";

struct folder_name {
    char path[max_folder_length];
};

// Bytes grown by the noting threads only.
struct byte_buffer {
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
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
    // The batch window's timer, which the syncer waits on: the note that
    // starts a batch arms it, so the syncer wakes once per batch, when the
    // window has passed, instead of once for the note and again at the end
    // of its own sleep. -1 when it could not be made (the syncer then waits
    // on work and sleeps the window). timer_armed: armed and not yet taken
    // by the syncer.
    int timer_fd = -1;
    bool timer_armed = false;
    bool background = true;
    int in_batch = 0;        // syncs running with the lock released
    bool failure_pending = false;      // a failed sync not yet logged
    folder_name failed_folder;
    int failed_errno = 0;
    std::atomic<uint64_t> syncs{0};
    // The journal; fd -1 without one. The fd changes only with no batch
    // running and the lock held.
    int journal_fd = -1;
    folder_name journal_path;
    byte_buffer journal_pending;       // records noted, not yet taken
    byte_buffer journal_writing;       // the records of the running batch
    bool force_checkpoint = false;     // the next batch checkpoints
    bool journal_given_up = false;     // not yet logged
    // Owned by the running batch: the journal's generation and size, and the
    // folders noted since the last checkpoint.
    uint64_t journal_generation = 0;
    int64_t journal_size = 0;
    int64_t journal_allocated = 0;     // the file's length: records, then zeros
    char journal_boot[journal_boot_bytes];
    folder_name checkpoint_folders[max_folders];
    int checkpoint_count = 0;
};

// Never destroyed: a thread may still sync while the process exits.
never_destroyed<sync_state> state_storage;
sync_state& state = state_storage.value;
pthread_once_t hooks_once = PTHREAD_ONCE_INIT;

// ---- files made ahead (row_sync_take_spare) ----
//
// Guarded by spares.lock, which the maker thread does not hold while it
// makes files. Like the syncer, the maker allocates and logs nothing.
//
// A row file made ahead under its own name stays open in the stock: the
// writer of its row gets the descriptor and writes without walking the
// path again. Every descriptor in a stock is closed when the stock forgets
// its number (a number passed over, a dropped stock, a forked child's
// copy); a run's descriptors are kept in its folder's slot as they are
// opened (making), so that a dropped run and a forked child close them
// too. All stocks together hold at most spare_folder_slots * spare_stock
// descriptors, an eighth of the open files that start-up allows (the
// program has fewer large tables than slots, and a run that meets the
// limit ends like one that meets a full disk).

constexpr int spare_folder_slots = 32;
constexpr int spare_stock = 64;        // a run fills a folder up to this
constexpr int spare_low_water = 32;    // and starts when it holds fewer

struct spare_folder {
    char path[max_folder_length];
    uint32_t numbers[spare_stock];
    int count = 0;
    bool wanted = false;     // a run should fill it
    bool filling = false;    // a run is under way
    uint32_t generation = 0; // moves on when the stock is dropped
    // Empty row files made ahead under their own names, ascending, each
    // with its open descriptor (write only).
    int rows[spare_stock];
    int row_fds[spare_stock];
    int row_count = 0;
    // The run's row files so far, before they join the stock: written by
    // the maker alone while filling (the count after the entry), read by
    // the maker and by a forked child's copy.
    int making_rows[spare_stock];
    int making_fds[spare_stock];
    int making_count = 0;
    int rows_from = 0;        // the next number a run makes a file for
    bool rows_wanted = false; // a run should fill the row files
};

struct spare_state {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    spare_folder folders[spare_folder_slots];
    int folder_count = 0;
    bool running = false;
    // A forked child makes no files ahead: it is short-lived, and a thread
    // started in the child of a process with threads is what
    // ThreadSanitizer cannot follow.
    bool forked = false;
    uint32_t next_number = 0;
};

never_destroyed<spare_state> spare_storage;
spare_state& spares = spare_storage.value;

void close_all(const int* fds, int count)
{
    for (int i = 0; i < count; i++)
        ::close(fds[i]);
}

// Called with spares.lock held: the slot's stock forgotten (its files go
// with the table's opening) and its row files' descriptors moved to
// closing (spare_stock entries), for the caller to close once the lock is
// released. Returns how many.
int forget_stock_locked(spare_folder& slot, int* closing)
{
    slot.wanted = false;
    slot.rows_wanted = false;
    slot.generation++;
    slot.count = 0;
    const int closed = slot.row_count;
    std::memcpy(closing, slot.row_fds, size_t(closed) * sizeof closing[0]);
    slot.row_count = 0;
    slot.rows_from = 0;
    return closed;
}

// Without a journal no more files are made ahead: the stocks are dropped
// once a run under way has ended (the folders' openings remove the files).
void stop_making_spares()
{
    int closing[spare_stock];
    pthread_mutex_lock(&spares.lock);
    for (int i = 0; i < spares.folder_count; i++) {
        spare_folder& slot = spares.folders[i];
        const int closed = forget_stock_locked(slot, closing);
        while (slot.filling)
            pthread_cond_wait(&spares.done, &spares.lock);
        // The last close of a file whose name is gone frees its inode.
        pthread_mutex_unlock(&spares.lock);
        close_all(closing, closed);
        pthread_mutex_lock(&spares.lock);
    }
    pthread_mutex_unlock(&spares.lock);
}
// Set while a row journal is kept; read without a lock.
std::atomic<bool> journal_kept{false};

// A forked child has no syncer and must not inherit a lock held by one.
void before_fork()
{
    pthread_mutex_lock(&spares.lock);
    pthread_mutex_lock(&state.lock);
}

void after_fork_parent()
{
    pthread_mutex_unlock(&state.lock);
    pthread_mutex_unlock(&spares.lock);
}

// The child syncs with syncfs: the parent's journal stays the parent's.
void after_fork_child()
{
    pthread_mutex_init(&state.lock, nullptr);
    pthread_cond_init(&state.work, nullptr);
    pthread_cond_init(&state.done, nullptr);
    state.running = false;
    state.in_batch = 0;
    // The timer's open file is shared with the parent, whose syncer reads
    // it: the child's syncer makes its own.
    if (state.timer_fd >= 0)
        ::close(state.timer_fd);
    state.timer_fd = -1;
    state.timer_armed = false;
    if (state.journal_fd >= 0)
        ::close(state.journal_fd);
    state.journal_fd = -1;
    state.journal_pending.length = 0;
    state.journal_writing.length = 0;
    state.checkpoint_count = 0;
    journal_kept.store(false);
    // The parent's stock is the parent's: two writers must never fill one
    // file. The child's copies of its descriptors (and of those of a run
    // that was under way, but for one opened and not yet kept) are closed.
    for (int i = 0; i < spares.folder_count; i++) {
        spare_folder& slot = spares.folders[i];
        close_all(slot.row_fds, slot.row_count);
        slot.row_count = 0;
        if (slot.filling)
            close_all(slot.making_fds, __atomic_load_n(&slot.making_count, __ATOMIC_ACQUIRE));
        slot.making_count = 0;
        slot.filling = false;
    }
    pthread_mutex_init(&spares.lock, nullptr);
    pthread_cond_init(&spares.work, nullptr);
    pthread_cond_init(&spares.done, nullptr);
    spares.running = false;
    spares.forked = true;
    spares.folder_count = 0;
}

// What a normal exit leaves unsynced is synced on the way out.
void at_exit()
{
    row_sync_checkpoint();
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

// Adds path to a list of slots unless it is there. False when no slot is
// left; added tells whether it was new.
bool add_to(folder_name* list, int& count, const char* path, bool& added)
{
    added = false;
    for (int i = 0; i < count; i++)
        if (std::strcmp(list[i].path, path) == 0)
            return true;
    if (count == max_folders)
        return false;
    std::strcpy(list[count++].path, path);
    added = true;
    return true;
}

// Called with state.lock held. False when no slot is left.
bool add_folder(const char* path)
{
    bool added;
    return add_to(state.folders, state.folder_count, path, added);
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

// One syncfs per file system among the folders. A folder that is gone has
// nothing left to sync; a folder whose sync failed is noted again for the
// next batch. Called without the lock.
bool sync_folders(const folder_name* list, int count)
{
    dev_t synced_devices[max_folders];
    int device_count = 0;
    bool ok = true;
    for (int i = 0; i < count; i++) {
        const char* folder = list[i].path;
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

uint32_t record_check(uint64_t generation, const void* payload, size_t length)
{
    char g[8];
    store_be64(g, generation);
    return crc32_update(crc32_update(0, g, 8), payload, length);
}

void journal_header(char* out, uint64_t generation, const char* boot)
{
    std::memset(out, 0, journal_header_bytes);
    std::memcpy(out, journal_magic, 8);
    store_be64(out + 8, generation);
    std::memcpy(out + 16, boot, journal_boot_bytes);
    store_be32(out + 56, crc32_bytes(out, 56));
}

// Writes all of data at offset. False on any failure.
bool write_at(int fd, const char* data, size_t length, int64_t offset)
{
    while (length > 0) {
        const ssize_t wrote = pwrite(fd, data, length, off_t(offset));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        length -= size_t(wrote);
        offset += wrote;
    }
    return true;
}

bool sync_journal(int fd)
{
    if (fdatasync(fd) != 0)
        return false;
    state.syncs.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Fills in the checks of the records, which are made before their
// generation is known.
void seal_records(byte_buffer& records, uint64_t generation)
{
    size_t at = 0;
    while (records.length - at >= 8) {
        const size_t length = load_be32(records.data + at);
        store_be32(records.data + at + 4, record_check(generation, records.data + at + 8, length));
        at += 8 + length;
    }
}

// The journal's file is written with zeros ahead of its records, a
// stretch at a time, and never cut back while the program runs: a batch
// then writes over bytes the file already holds, and its fdatasync has no
// file length to make durable. That is what keeps the sync of a batch to
// the journal's own data; a sync that must record a new length waits for
// the file system's journal to commit every change of metadata under way
// on the disk (every row file renamed, every file made by anyone). Zeros
// end the reading like the end of the file does.
constexpr int64_t journal_stretch_bytes = int64_t(1) << 20;

bool journal_make_room(int fd, int64_t end)
{
    if (end <= state.journal_allocated)
        return true;
    static const char zeros[65536] = {};
    const int64_t target = (end / journal_stretch_bytes + 1) * journal_stretch_bytes;
    for (int64_t at = state.journal_allocated; at < target; at += int64_t(sizeof zeros)) {
        const int64_t n = target - at < int64_t(sizeof zeros) ? target - at : int64_t(sizeof zeros);
        if (!write_at(fd, zeros, size_t(n), at))
            return false;
        state.journal_allocated = at + n;
    }
    return true;
}

// Syncs the files of every folder noted since the last checkpoint and
// starts the journal again with the given records (it then describes only
// what was written after that sync began). An orderly one (shrink) also
// cuts the file back to them. Without the lock.
bool journal_checkpoint(byte_buffer& records, bool shrink)
{
    if (!sync_folders(state.checkpoint_folders, state.checkpoint_count))
        return false;
    const int fd = state.journal_fd;
    const uint64_t generation = state.journal_generation + 1;
    char header[journal_header_bytes];
    journal_header(header, generation, state.journal_boot);
    seal_records(records, generation);
    const int64_t size = journal_header_bytes + int64_t(records.length);
    // Zeros right after the records: the older generation's records there
    // would fail their checks anyway, but a reader stops sooner.
    static const char end_mark[8] = {};
    if (!shrink && !journal_make_room(fd, size + int64_t(sizeof end_mark)))
        return false;
    if (!write_at(fd, records.data, records.length, journal_header_bytes) ||
        !write_at(fd, header, journal_header_bytes, 0))
        return false;
    if (shrink) {
        if (ftruncate(fd, off_t(size)) != 0)
            return false;
        state.journal_allocated = size;
    } else if (!write_at(fd, end_mark, sizeof end_mark, size)) {
        return false;
    }
    if (!sync_journal(fd))
        return false;
    state.journal_generation = generation;
    state.journal_size = size;
    state.checkpoint_count = 0;
    return true;
}

bool journal_append(byte_buffer& records)
{
    if (records.length == 0)
        return true;
    seal_records(records, state.journal_generation);
    if (!journal_make_room(state.journal_fd, state.journal_size + int64_t(records.length)) ||
        !write_at(state.journal_fd, records.data, records.length, state.journal_size) ||
        !sync_journal(state.journal_fd))
        return false;
    state.journal_size += int64_t(records.length);
    return true;
}

// The journal could not be written or synced: everything noted since the
// last checkpoint is synced with syncfs instead, and the journal is emptied
// and closed, so that no later start takes rows back from it that were
// changed since. Called without the lock.
bool give_up_journal(int error)
{
    const bool ok = sync_folders(state.checkpoint_folders, state.checkpoint_count);
    const int fd = state.journal_fd;
    if (ftruncate(fd, 0) != 0 || fdatasync(fd) != 0)
        ::unlink(state.journal_path.path);
    pthread_mutex_lock(&state.lock);
    note_failure(state.journal_path.path, error);
    state.journal_given_up = true;
    state.journal_fd = -1;
    journal_kept.store(false);
    state.journal_pending.length = 0;
    pthread_mutex_unlock(&state.lock);
    ::close(fd);
    state.checkpoint_count = 0;
    return ok;
}

// The batch of a journal: its records go to the journal with one sync. A
// checkpoint comes first when the journal has grown past its bound, when
// its folders no longer fit the slots, or when one was asked for. Called
// without the lock.
bool journal_batch(int count, bool checkpoint)
{
    bool overflow = false;
    for (int i = 0; i < count; i++) {
        bool added;
        overflow = !add_to(state.checkpoint_folders, state.checkpoint_count, state.batch[i].path, added) || overflow;
    }
    byte_buffer& records = state.journal_writing;
    bool ok;
    errno = 0;
    if (checkpoint || overflow || state.journal_size + int64_t(records.length) > row_journal_checkpoint_bytes) {
        // Folders that did not fit are synced with the rest.
        ok = (!overflow || sync_folders(state.batch, count)) && journal_checkpoint(records, checkpoint);
    } else {
        ok = journal_append(records);
    }
    records.length = 0;
    if (ok)
        return true;
    // The folders of this batch are among those the checkpoint syncs.
    for (int i = 0; i < count; i++) {
        bool added;
        add_to(state.checkpoint_folders, state.checkpoint_count, state.batch[i].path, added);
    }
    return give_up_journal(errno != 0 ? errno : EIO);
}

bool sync_batch(int count, bool checkpoint)
{
    if (state.journal_fd >= 0)
        return journal_batch(count, checkpoint);
    return sync_folders(state.batch, count);
}

// Takes the noted folders and records, syncs them and publishes the
// outcome. Called with state.lock held; returns with it held. Only one
// batch runs at a time (the slots of the batch are shared).
bool run_batch_locked()
{
    while (state.in_batch > 0)
        pthread_cond_wait(&state.done, &state.lock);
    const int count = state.folder_count;
    std::memcpy(state.batch, state.folders, sizeof(folder_name) * size_t(count));
    state.folder_count = 0;
    std::swap(state.journal_pending, state.journal_writing);
    const bool checkpoint = state.force_checkpoint;
    state.force_checkpoint = false;
    const uint64_t covered = state.noted;
    state.in_batch++;
    pthread_mutex_unlock(&state.lock);
    const bool ok = sync_batch(count, checkpoint);
    pthread_mutex_lock(&state.lock);
    state.in_batch--;
    if (covered > state.finished) {
        state.finished = covered;
        state.last_ok = ok;
    }
    pthread_cond_broadcast(&state.done);
    return ok;
}

// Called with state.lock held, with the syncer running on the timer.
void arm_window_locked()
{
    struct itimerspec window = {};
    window.it_value.tv_sec = row_sync_batch_window_ms / 1000;
    window.it_value.tv_nsec = long(row_sync_batch_window_ms % 1000) * 1000000L;
    if (timerfd_settime(state.timer_fd, 0, &window, nullptr) == 0)
        state.timer_armed = true;
}

// Called with state.lock held. A note that finds the syncer waiting for
// none starts its window (or wakes it without the timer).
void wake_syncer_locked()
{
    if (state.timer_fd < 0)
        pthread_cond_signal(&state.work);
    else if (!state.timer_armed)
        arm_window_locked();
}

// One batch; a disk that refuses syncs is not asked again at once. Called
// with state.lock held; returns with it held.
void run_batch_or_rest_locked()
{
    if (run_batch_locked())
        return;
    pthread_mutex_unlock(&state.lock);
    sleep_ms(1000);
    pthread_mutex_lock(&state.lock);
}

// The syncer on the timer: a batch runs when the window the first note of
// it started has passed. The notes that came while a batch ran armed the
// window on their own.
void syncer_on_timer()
{
    for (;;) {
        pthread_mutex_unlock(&state.lock);
        uint64_t expirations;
        const ssize_t got = ::read(state.timer_fd, &expirations, sizeof expirations);
        pthread_mutex_lock(&state.lock);
        if (got != ssize_t(sizeof expirations)) {
            if (got < 0 && errno == EINTR)
                continue;
            // The timer is of no use: the notes wake the syncer instead.
            ::close(state.timer_fd);
            state.timer_fd = -1;
            state.timer_armed = false;
            return;
        }
        state.timer_armed = false;
        if (!state.background || state.folder_count == 0)
            continue;
        run_batch_or_rest_locked();
        // Folders a failed sync noted again arm no window of their own.
        if (state.background && state.folder_count > 0 && !state.timer_armed)
            arm_window_locked();
    }
}

void* syncer_main(void*)
{
    pthread_mutex_lock(&state.lock);
    if (state.timer_fd >= 0)
        syncer_on_timer();
    for (;;) {
        while (state.folder_count == 0 || !state.background)
            pthread_cond_wait(&state.work, &state.lock);
        // The rows saved within the window join this batch.
        pthread_mutex_unlock(&state.lock);
        sleep_ms(row_sync_batch_window_ms);
        pthread_mutex_lock(&state.lock);
        if (!state.background || state.folder_count == 0)
            continue;
        run_batch_or_rest_locked();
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
    if (state.timer_fd < 0) {
        state.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        state.timer_armed = false;
    }
    if (pthread_create(&thread, &attributes, syncer_main, nullptr) == 0) {
        pthread_setname_np(thread, "rowsync");
        state.running = true;
    }
    pthread_attr_destroy(&attributes);
}

}  // namespace

namespace {

// Called with state.lock held, by a noting thread.
void reserve_bytes(byte_buffer& b, size_t more)
{
    if (b.capacity - b.length >= more)
        return;
    size_t capacity = b.capacity * 2;
    if (capacity < b.length + more)
        capacity = b.length + more;
    if (capacity < 4096)
        capacity = 4096;
    char* data = new char[capacity];
    if (b.length > 0)
        std::memcpy(data, b.data, b.length);
    delete[] b.data;
    b.data = data;
    b.capacity = capacity;
}

// One record for the journal; its check is filled in by the batch that
// writes it. Called with state.lock held.
void add_record_locked(char kind, const str& folder, int row, const str* content)
{
    const size_t folder_length = size_t(folder.length()) & 0xFFFF;
    const size_t content_length = content ? size_t(content->length()) : 0;
    const size_t payload = 7 + folder_length + content_length;
    byte_buffer& b = state.journal_pending;
    reserve_bytes(b, 8 + payload);
    char* p = b.data + b.length;
    store_be32(p, uint32_t(payload));
    store_be32(p + 4, 0);
    p[8] = kind;
    store_be32(p + 9, uint32_t(row));
    store_be16(p + 13, uint32_t(folder_length));
    std::memcpy(p + 15, folder.data(), folder_length);
    if (content_length > 0)
        std::memcpy(p + 15 + folder_length, content->data(), content_length);
    b.length += 8 + payload;
}

// kind 'f': other files under folder changed; 's' and 'x': the row's file
// was written or removed.
void note(const str& folder, char kind, int row, const str* content)
{
    if (folder.is_empty())
        return;
    pthread_once(&hooks_once, install_hooks);
    char path[max_folder_length];
    const bool fits = size_t(folder.length()) < sizeof path && folder.length() <= 0xFFFF;
    if (fits) {
        std::memcpy(path, folder.data(), size_t(folder.length()));
        path[folder.length()] = 0;
    }
    pthread_mutex_lock(&state.lock);
    const bool was_empty = state.folder_count == 0;
    bool added = false;
    const bool kept = fits && add_to(state.folders, state.folder_count, path, added);
    if (kept)
        state.noted++;
    // A folder is named in the journal once per batch at least, so that a
    // restart of the machine rebuilds its index.
    if (kept && state.journal_fd >= 0 && (kind != 'f' || added))
        add_record_locked(kind, folder, row, content);
    start_syncer_locked();
    // With the background off the syncer would only wake to wait again;
    // turning it on signals it.
    // On the timer, the first note since the syncer took its window starts
    // the next one (also when the folders a failed batch noted again wait).
    if ((was_empty || state.timer_fd >= 0) && kept && state.running && state.background)
        wake_syncer_locked();
    bool failed = state.failure_pending;
    folder_name failed_folder;
    int failed_errno = state.failed_errno;
    if (failed) {
        std::memcpy(failed_folder.path, state.failed_folder.path, sizeof failed_folder.path);
        state.failure_pending = false;
    }
    const bool given_up = state.journal_given_up;
    state.journal_given_up = false;
    // Without a syncer (it could not be started) nothing else would sync.
    const bool unserved = state.background && !state.running;
    pthread_mutex_unlock(&state.lock);
    if (failed)
        PBX_LOG(fac_general, 1, "Could not sync the files under %s: %s", format_arg_cstr(failed_folder.path),
                format_arg_cstr(std::strerror(failed_errno)));
    if (given_up)
        PBX_LOG(fac_general, 1, "The row journal failed; row files are synced with their file systems from now on");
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

}  // namespace

void row_sync_note(const str& folder)
{
    note(folder, 'f', 0, nullptr);
}

void row_sync_note_row(const str& folder, int row, const str* content)
{
    note(folder, content ? 's' : 'x', row, content);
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
        if (state.running && state.folder_count > 0)
            wake_syncer_locked();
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

bool row_sync_checkpoint()
{
    pthread_once(&hooks_once, install_hooks);
    pthread_mutex_lock(&state.lock);
    state.force_checkpoint = state.journal_fd >= 0;
    bool ok = true;
    if (state.force_checkpoint || state.folder_count > 0 || state.finished < state.noted)
        ok = run_batch_locked();
    pthread_mutex_unlock(&state.lock);
    return ok;
}

bool row_sync_close_journal()
{
    const bool ok = row_sync_checkpoint();
    pthread_mutex_lock(&state.lock);
    while (state.in_batch > 0)
        pthread_cond_wait(&state.done, &state.lock);
    if (state.journal_fd >= 0)
        ::close(state.journal_fd);
    state.journal_fd = -1;
    journal_kept.store(false);
    state.journal_pending.length = 0;
    pthread_mutex_unlock(&state.lock);
    stop_making_spares();
    return ok;
}

// ---- opening the journal ----

namespace {

// The last state the journal gives a row: its file's content, or removed.
struct journal_row {
    bool removed = false;
    str content;
};

struct journal_folder {
    std::map<int, journal_row> rows;
    int highest_row = 0;
};

str current_boot_id()
{
    return read_file(str("/proc/sys/kernel/random/boot_id"), true).trim(whitespace_str);
}

// The records of the journal's generation, in order, by folder. False
// when the file holds no valid header.
bool read_journal(const str& content, uint64_t& generation, str& boot, std::map<str, journal_folder>& folders)
{
    const unsigned char* p = content.bytes();
    const int64_t length = content.length();
    if (length < journal_header_bytes || std::memcmp(p, journal_magic, 8) != 0 ||
        load_be32(p + 56) != crc32_bytes(p, 56))
        return false;
    generation = load_be64(p + 8);
    const char* boot_bytes = reinterpret_cast<const char*>(p + 16);
    boot = str(boot_bytes, int(strnlen(boot_bytes, journal_boot_bytes)));
    int64_t at = journal_header_bytes;
    while (length - at >= 8) {
        const int64_t payload = load_be32(p + at);
        if (payload < 7 || payload > length - at - 8)
            break;
        const unsigned char* record = p + at + 8;
        if (load_be32(p + at + 4) != record_check(generation, record, size_t(payload)))
            break;
        const char kind = char(record[0]);
        const int64_t row = load_be32(record + 1);
        const int64_t folder_length = int64_t(record[5]) << 8 | record[6];
        if (folder_length == 0 || folder_length > payload - 7 || row > table_max_row ||
            (kind != 'f' && row <= 0) || (kind != 's' && kind != 'x' && kind != 'f'))
            break;
        const str folder = content.substr(int(at + 8 + 7), int(folder_length));
        journal_folder& entry = folders[folder];
        if (kind != 'f') {
            journal_row& r = entry.rows[int(row)];
            r.removed = kind == 'x';
            r.content = r.removed ? str() : content.substr(int(at + 8 + 7 + folder_length),
                                                          int(payload - 7 - folder_length));
            if (row > entry.highest_row)
                entry.highest_row = int(row);
        }
        at += 8 + payload;
    }
    return true;
}

// A journal of another boot: each row it names gets its last synced state
// back, the next row number passes every row it names, and the index is
// dropped so that the table rebuilds it from the row files.
void restore_folder(const str& folder, const journal_folder& entry)
{
    if (!is_directory(folder))
        return;
    int written = 0;
    for (const auto& [row, r] : entry.rows) {
        const str path = format("%s/%d.xml", format_arg_str(folder), format_arg_int(row));
        if (r.removed) {
            // Also an empty file: a rebuild would take it for a row.
            if (::unlink((path + nul_str).data()) == 0)
                written++;
        } else if (read_file(path, true) != r.content) {
            if (write_file(r.content, path, false))
                written++;
        }
    }
    const str next_path = folder + str("/index.txt");
    if (entry.highest_row > 0 && read_file(next_path, true).to_int64() <= entry.highest_row)
        write_file(str(entry.highest_row + 1, 0), next_path, false);
    const str index = folder + str("/index");
    clear_directory(index);
    ::rmdir((index + nul_str).data());
    PBX_LOG(fac_general, 2, "Table %s after a restart of the machine: %d row files taken from the row journal, "
            "index to be rebuilt", format_arg_str(folder), format_arg_int(written));
}

}  // namespace

bool row_sync_open_journal(const str& path, const str& boot_id)
{
    pthread_once(&hooks_once, install_hooks);
    pthread_mutex_lock(&state.lock);
    if (state.journal_fd >= 0) {
        pthread_mutex_unlock(&state.lock);
        return true;
    }
    // No batch runs while the journal is taken over: what is noted before
    // it is synced the old way.
    if (state.folder_count > 0 || state.finished < state.noted)
        run_batch_locked();
    while (state.in_batch > 0)
        pthread_cond_wait(&state.done, &state.lock);
    state.in_batch++;
    pthread_mutex_unlock(&state.lock);
    sync_folders(state.checkpoint_folders, state.checkpoint_count);
    state.checkpoint_count = 0;

    const str boot = boot_id.is_empty() ? current_boot_id() : boot_id;
    const str c_path = path + nul_str;
    int fd = -1;
    bool ok = !boot.is_empty() && size_t(path.length()) < max_folder_length;
    if (!ok)
        PBX_LOG(fac_general, 1, "No boot id for the row journal %s; row files are synced with their file systems",
                format_arg_str(path));
    if (ok) {
        fd = ::open(c_path.data(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ok = fd >= 0;
        if (!ok)
            PBX_LOG(fac_general, 1, "Could not open the row journal %s: %s", format_arg_str(path),
                    format_arg_cstr(std::strerror(errno)));
    }
    uint64_t generation = 0;
    if (ok) {
        std::map<str, journal_folder> folders;
        str written_boot;
        if (read_journal(read_file(path, true), generation, written_boot, folders) && !folders.empty()) {
            // Another boot may have lost files written after the journal's
            // last checkpoint; this one still has them all in the
            // operating system, and they are synced before the journal
            // that covers them is started again.
            if (written_boot != boot)
                for (const auto& [folder, entry] : folders)
                    restore_folder(folder, entry);
            std::set<dev_t> devices;
            for (const auto& [folder, entry] : folders) {
                int dir = ::open((folder + nul_str).data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir < 0)
                    continue;
                struct stat st;
                if (fstat(dir, &st) == 0 && devices.insert(st.st_dev).second) {
                    if (syncfs(dir) == 0) {
                        state.syncs.fetch_add(1, std::memory_order_relaxed);
                    } else {
                        ok = false;
                        PBX_LOG(fac_general, 1, "Could not sync the files under %s: %s", format_arg_str(folder),
                                format_arg_cstr(std::strerror(errno)));
                    }
                }
                ::close(dir);
            }
        }
    }
    if (ok) {
        std::memset(state.journal_boot, 0, sizeof state.journal_boot);
        std::memcpy(state.journal_boot, boot.data(),
                    size_t(boot.length()) < sizeof state.journal_boot ? size_t(boot.length())
                                                                      : sizeof state.journal_boot);
        char header[journal_header_bytes];
        journal_header(header, generation + 1, state.journal_boot);
        ok = write_at(fd, header, journal_header_bytes, 0) && ftruncate(fd, journal_header_bytes) == 0 &&
             sync_journal(fd);
        if (!ok)
            PBX_LOG(fac_general, 1, "Could not write the row journal %s: %s", format_arg_str(path),
                    format_arg_cstr(std::strerror(errno)));
    }
    if (!ok && fd >= 0) {
        // A journal left behind would give rows written from now on their
        // older content back at a later start.
        if (ftruncate(fd, 0) != 0)
            ::unlink(c_path.data());
        ::close(fd);
        fd = -1;
    }
    pthread_mutex_lock(&state.lock);
    if (ok) {
        state.journal_fd = fd;
        std::memcpy(state.journal_path.path, c_path.data(), size_t(c_path.length()));
        state.journal_generation = generation + 1;
        state.journal_size = journal_header_bytes;
        state.journal_allocated = journal_header_bytes;
        state.journal_pending.length = 0;
        journal_kept.store(true);
    }
    state.in_batch--;
    pthread_cond_broadcast(&state.done);
    pthread_mutex_unlock(&state.lock);
    return ok;
}

// ---- files made ahead ----

namespace {

// "<folder>/<before><number><after>" into out, of size bytes, cut short (and
// still ended by a NUL) where it would not fit. Written by hand: the maker
// names a file for every row of every record table, and a format call cost
// more than the name's bytes.
void folder_file_name(char* out, size_t size, const char* folder, const char* before, int64_t number,
                      const char* after)
{
    char digits[24];
    size_t count = 0;
    const bool negative = number < 0;
    uint64_t rest = negative ? uint64_t(0) - uint64_t(number) : uint64_t(number);
    do {
        digits[count++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative)
        digits[count++] = '-';
    size_t at = 0;
    const auto put = [&](const char* bytes, size_t length) {
        const size_t room = size - 1 - at;
        const size_t n = length < room ? length : room;
        std::memcpy(out + at, bytes, n);
        at += n;
    };
    if (size == 0)
        return;
    put(folder, std::strlen(folder));
    put("/", 1);
    put(before, std::strlen(before));
    while (count > 0 && at < size - 1)
        out[at++] = digits[--count];
    put(after, std::strlen(after));
    out[at] = 0;
}

// "<folder>/.new<number>.xml.tmp.spare" into out (max_folder_length + 32).
void spare_name(char* out, size_t size, const char* folder, uint32_t number)
{
    folder_file_name(out, size, folder, ".new", number, ".xml.tmp.spare");
}

// Called with spares.lock held.
spare_folder* find_spare_folder(const char* path)
{
    for (int i = 0; i < spares.folder_count; i++)
        if (std::strcmp(spares.folders[i].path, path) == 0)
            return &spares.folders[i];
    return nullptr;
}

// Fills the folders that ran low, one run at a time. A file that cannot be
// made ends the run (the folder is gone or full); the folder is tried again
// when it is next asked for a file.
void* spare_maker_main(void*)
{
    char folder[max_folder_length];
    char name[max_folder_length + 32];
    uint32_t made[spare_stock];
    pthread_mutex_lock(&spares.lock);
    for (;;) {
        spare_folder* slot = nullptr;
        for (int i = 0; i < spares.folder_count && !slot; i++)
            if ((spares.folders[i].wanted || spares.folders[i].rows_wanted) && !spares.folders[i].filling)
                slot = &spares.folders[i];
        if (!slot) {
            pthread_cond_wait(&spares.work, &spares.lock);
            continue;
        }
        const bool hidden = slot->wanted;
        const bool named = slot->rows_wanted;
        slot->wanted = false;
        slot->rows_wanted = false;
        slot->filling = true;
        const uint32_t generation = slot->generation;
        const int need = hidden ? spare_stock - slot->count : 0;
        const int rows_need = named ? spare_stock - slot->row_count : 0;
        const int rows_from = slot->rows_from;
        std::memcpy(folder, slot->path, sizeof folder);
        pthread_mutex_unlock(&spares.lock);
        // The row files: numbers that have a file (a row's) are passed
        // over. Like the hidden files they are made only where no name is
        // (O_EXCL fails on any name, also a symbolic link's), and kept open.
        int* const rows_made = slot->making_rows;
        int* const fds_made = slot->making_fds;
        int rows_count = 0;
        int next_row = rows_from;
        for (int tried = 0; rows_count < rows_need && tried < 2 * spare_stock; tried++, next_row++) {
            folder_file_name(name, sizeof name, folder, "", next_row, ".xml");
            const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                rows_made[rows_count] = next_row;
                fds_made[rows_count] = fd;
                __atomic_store_n(&slot->making_count, ++rows_count, __ATOMIC_RELEASE);
            } else if (errno != EEXIST) {
                break;
            }
        }
        int count = 0;
        int clashes = 0;
        while (count < need && clashes < 8) {
            const uint32_t number = __atomic_fetch_add(&spares.next_number, 1, __ATOMIC_RELAXED);
            spare_name(name, sizeof name, folder, number);
            // An empty file made without opening it: one system call, and
            // no open file to set up and tear down. Like O_CREAT | O_EXCL it
            // fails on a name that exists, also as a symbolic link.
            if (::mknod(name, S_IFREG | 0600, 0) != 0) {
                if (errno != EEXIST)
                    break;
                clashes++;
                continue;
            }
            made[count++] = number;
        }
        pthread_mutex_lock(&spares.lock);
        // The descriptors the stock does not keep: all of them when it was
        // dropped meanwhile.
        int closing[spare_stock];
        int closing_count = 0;
        if (slot->generation == generation) {
            for (int i = 0; i < count && slot->count < spare_stock; i++)
                slot->numbers[slot->count++] = made[i];
            // Numbers asked for meanwhile lie past those made: the stock
            // stays ascending.
            for (int i = 0; i < rows_count; i++) {
                if (slot->row_count < spare_stock &&
                    (slot->row_count == 0 || rows_made[i] > slot->rows[slot->row_count - 1])) {
                    slot->rows[slot->row_count] = rows_made[i];
                    slot->row_fds[slot->row_count++] = fds_made[i];
                } else {
                    closing[closing_count++] = fds_made[i];
                }
            }
            if (named && next_row > slot->rows_from)
                slot->rows_from = next_row;
        } else {
            std::memcpy(closing, fds_made, size_t(rows_count) * sizeof closing[0]);
            closing_count = rows_count;
        }
        slot->making_count = 0;
        pthread_mutex_unlock(&spares.lock);
        close_all(closing, closing_count);
        pthread_mutex_lock(&spares.lock);
        slot->filling = false;
        // A dropped stock's files go with the table's opening.
        pthread_cond_broadcast(&spares.done);
    }
    return nullptr;
}

// Called with spares.lock held.
void start_spare_maker_locked()
{
    if (spares.running || spares.forked)
        return;
    if (spares.next_number == 0)
        spares.next_number = uint32_t(getpid()) << 12;
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (pthread_create(&thread, &attributes, spare_maker_main, nullptr) == 0) {
        pthread_setname_np(thread, "rowspare");
        spares.running = true;
    }
    pthread_attr_destroy(&attributes);
}

// folder as a C string in path, for a stock of files made ahead: false
// without a journal or for a name that is empty or too long.
bool stock_path(const str& folder, char (&path)[max_folder_length])
{
    if (!journal_kept.load() || folder.is_empty() || size_t(folder.length()) >= max_folder_length)
        return false;
    pthread_once(&hooks_once, install_hooks);
    std::memcpy(path, folder.data(), size_t(folder.length()));
    path[folder.length()] = 0;
    return true;
}

// Called with spares.lock held: the slot of the folder, added while there
// is room (its stocks empty); null when there is none.
spare_folder* stock_of_locked(const char (&path)[max_folder_length])
{
    spare_folder* slot = find_spare_folder(path);
    if (!slot && spares.folder_count < spare_folder_slots) {
        slot = &spares.folders[spares.folder_count++];
        std::memcpy(slot->path, path, sizeof path);
        slot->count = 0;
        slot->row_count = 0;
        slot->rows_from = 0;
    }
    return slot;
}

}  // namespace

str row_sync_take_spare(const str& folder)
{
    char path[max_folder_length];
    if (!stock_path(folder, path))
        return str();
    pthread_mutex_lock(&spares.lock);
    spare_folder* slot = stock_of_locked(path);
    bool taken = false;
    uint32_t number = 0;
    if (slot) {
        if (slot->count > 0) {
            number = slot->numbers[--slot->count];
            taken = true;
        }
        if (slot->count < spare_low_water && !slot->filling && !slot->wanted) {
            slot->wanted = true;
            start_spare_maker_locked();
            pthread_cond_signal(&spares.work);
        }
    }
    pthread_mutex_unlock(&spares.lock);
    if (!taken)
        return str();
    char name[max_folder_length + 32];
    spare_name(name, sizeof name, path, number);
    return str(name);
}

int row_sync_take_row_file(const str& folder, int row)
{
    char path[max_folder_length];
    if (row <= 0 || !stock_path(folder, path))
        return -1;
    int closing[spare_stock];
    int closing_count = 0;
    int taken = -1;
    pthread_mutex_lock(&spares.lock);
    spare_folder* slot = stock_of_locked(path);
    if (slot) {
        // Numbers below row were given out without their file made ahead
        // (it came too late): they never come again.
        int skip = 0;
        while (skip < slot->row_count && slot->rows[skip] < row)
            skip++;
        std::memcpy(closing, slot->row_fds, size_t(skip) * sizeof closing[0]);
        closing_count = skip;
        if (skip < slot->row_count && slot->rows[skip] == row)
            taken = slot->row_fds[skip++];
        slot->row_count -= skip;
        std::memmove(slot->rows, slot->rows + skip, size_t(slot->row_count) * sizeof slot->rows[0]);
        std::memmove(slot->row_fds, slot->row_fds + skip, size_t(slot->row_count) * sizeof slot->row_fds[0]);
        if (slot->rows_from <= row)
            slot->rows_from = row + 1;
        if (slot->row_count < spare_low_water && !slot->filling && !slot->rows_wanted) {
            slot->rows_wanted = true;
            start_spare_maker_locked();
            pthread_cond_signal(&spares.work);
        }
    }
    pthread_mutex_unlock(&spares.lock);
    close_all(closing, closing_count);
    return taken;
}

void row_sync_wait_spares()
{
    pthread_mutex_lock(&spares.lock);
    for (int i = 0; i < spares.folder_count; i++) {
        const spare_folder& slot = spares.folders[i];
        while (spares.running && (slot.wanted || slot.rows_wanted || slot.filling))
            pthread_cond_wait(&spares.done, &spares.lock);
    }
    pthread_mutex_unlock(&spares.lock);
}

void row_sync_drop_spares(const str& folder)
{
    if (folder.is_empty() || size_t(folder.length()) >= max_folder_length)
        return;
    char path[max_folder_length];
    std::memcpy(path, folder.data(), size_t(folder.length()));
    path[folder.length()] = 0;
    int closing[spare_stock];
    int closing_count = 0;
    pthread_mutex_lock(&spares.lock);
    if (spare_folder* slot = find_spare_folder(path)) {
        closing_count = forget_stock_locked(*slot, closing);
        while (slot->filling)
            pthread_cond_wait(&spares.done, &spares.lock);
    }
    pthread_mutex_unlock(&spares.lock);
    close_all(closing, closing_count);
}
