// The request queue on the RTP side and the media file thread on the other;
// see media_file.h for who owns what.
#include "media/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/file.h"
#include "core/format.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/never_destroyed.h"
#include "core/timer.h"
#include "core/tlv_message.h"
#include "media/wav_cache.h"
#include "system/profiler.h"
#include "system/bridge/srv_catalogue.h"
#include "system/threads.h"

std::deque<media_file_request> media_file_queue;

namespace {

enum thread_op : int {
    op_none = 0,
    op_open_read = 1,
    op_read_on = 2,
    op_write = 3,
    op_remove = 4,
    op_rename = 5,
};

// A cached file is held whole in a str; far beyond any prompt or music
// file, and well inside what a str can hold.
constexpr int64_t max_cached_file = int64_t(1) << 30;

// The hand-over area. busy passes it between the two sides.
struct hand_over_area {
    std::atomic<uint8_t> busy{0};
    int operation = op_none;
    int descriptor = -1;   // the thread's own
    char path[4096] = {};
    unsigned char data[media_file_piece + 1] = {};
    int length = 0;
    bool create = false;
    bool keep_existing = false;
    bool finish = false;
    int total = 0;
    wav_codec codec = wav_codec::raw;
    // Set by the thread: the operation did not do all it was asked, and the
    // errno of the first failing call.
    bool failed = false;
    int error = 0;
    condition wakeup;
};

// Never destroyed: the thread waits on its condition while the process
// exits.
never_destroyed<hand_over_area> area_storage;
hand_over_area& area = area_storage.value;

// RTP side only.
str accumulator;
bool accumulator_too_large = false;
// Files of which a piece could not be written since their first piece: the
// finishing piece reports them as failed even when it went well itself.
std::set<str> failed_writes;

std::atomic<int64_t> stat_media_thread{0};
std::atomic<int64_t> stat_last_thread{0};
std::atomic<int64_t> stat_foreign{0};
std::atomic<int64_t> stat_largest_read{0};
std::atomic<int64_t> stat_largest_write{0};
std::atomic<int64_t> stat_reads{0};
std::atomic<int64_t> stat_writes{0};

int64_t current_thread_id() { return int64_t(syscall(SYS_gettid)); }

void note_io(bool write, int64_t bytes)
{
    int64_t me = current_thread_id();
    stat_last_thread.store(me, std::memory_order_relaxed);
    if (me != stat_media_thread.load(std::memory_order_relaxed))
        stat_foreign.fetch_add(1, std::memory_order_relaxed);
    std::atomic<int64_t>& largest = write ? stat_largest_write : stat_largest_read;
    int64_t seen = largest.load(std::memory_order_relaxed);
    while (bytes > seen && !largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
    (write ? stat_writes : stat_reads).fetch_add(1, std::memory_order_relaxed);
}

bool has_header(wav_codec codec)
{
    return codec == wav_codec::gsm || codec == wav_codec::ulaw || codec == wav_codec::linear ||
           codec == wav_codec::linear_stereo;
}

// The path as the thread gets it: backslashes as "/", NUL bytes dropped.
// Empty when the name is too long for the path buffer.
str normalised(const str& name, int limit)
{
    str path = normalize_path(name);
    return path.length() > limit ? str() : path;
}

// A name from a cell, a command or a phone must stay in the working
// directory.
bool confined(const str& name, const char* what)
{
    if (path_is_confined(name))
        return true;
    PBX_LOG(fac_media, 2, "Media: %s of file %s refused: the name leaves the working directory",
            format_arg_cstr(what), format_arg_str(name));
    return false;
}

// The RTP loop may be asleep until its next timer when no call sends;
// wake it so that the request (a recording's last piece after the hang-up,
// say) is not left waiting. A closed read only gives its cache entry back:
// nobody waits for that, so it waits for the loop's next pass (a few
// hundred milliseconds at most) or for the next request's wake-up.
void queue_request(const media_file_request& r)
{
    // What needs the cache alone (an open of a cached file, a close), with
    // nothing queued before it, is done here as the RTP loop's next pass
    // would do it: that loop is not woken for it, and a close left queued
    // would make the next call's open wait for a pass.
    if (media_file_queue.empty()) {
        if (r.type == media_file_op::read_open && wav_cache_open_hit(r.name))
            return;
        if (r.type == media_file_op::read_close) {
            wav_cache_release(r.name);
            return;
        }
    }
    media_file_queue.push_back(r);
    if (r.type != media_file_op::read_close)
        rtp_timer_queue.trigger_wakeup();
}

void copy_path(const str& path)
{
    std::memcpy(area.path, path.bytes(), size_t(path.length()));
    area.path[path.length()] = 0;
}

void finish_failed_append(const media_file_request& r)
{
    if (r.finish) {
        failed_writes.erase(r.name);
        out_file_written(r.port, r.text, r.name, true);
    } else {
        failed_writes.insert(r.name);
    }
}

// ---- the thread's side ----

void set_failed()
{
    if (!area.failed) {
        area.failed = true;
        area.error = errno;
    }
}

void close_descriptor()
{
    if (area.descriptor >= 0) {
        ::close(area.descriptor);
        area.descriptor = -1;
    }
}

bool write_all(int fd, const unsigned char* p, int64_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, size_t(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        note_io(true, w);
        p += w;
        n -= w;
    }
    return true;
}

void make_parent_folders(const char* path)
{
    char folder[sizeof area.path];
    for (int i = 1; path[i]; i++) {
        if (path[i] != '/')
            continue;
        std::memcpy(folder, path, size_t(i));
        folder[i] = 0;
        ::mkdir(folder, 0700);
    }
}

void thread_read_on()
{
    area.length = 0;
    if (area.descriptor < 0)
        return;
    ssize_t n;
    do
        n = ::read(area.descriptor, area.data, media_file_piece);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        close_descriptor();
        return;
    }
    note_io(false, n);
    area.length = int(n);
    if (n < media_file_piece)
        close_descriptor();
}

void thread_write()
{
    int fd = -1;
    if (area.create && area.keep_existing) {
        struct stat st;
        if (::stat(area.path, &st) == 0 && st.st_size > 0)
            area.create = false;
    }
    if (area.create) {
        make_parent_folders(area.path);
        fd = ::open(area.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0 && has_header(area.codec)) {
            str header = wav_template(area.codec);
            if (!write_all(fd, header.bytes(), header.length()))
                set_failed();
        }
    } else {
        fd = ::open(area.path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && ::lseek(fd, 0, SEEK_END) < 0)
            set_failed();
    }
    if (fd < 0) {
        set_failed();
        return;
    }
    if (area.length > 0 && !write_all(fd, area.data, area.length))
        set_failed();
    if (area.finish && has_header(area.codec)) {
        // A recording appended to an older file of the same layout: the
        // header must cover the older data too, or the new part is never
        // played.
        int64_t data_bytes = area.total;
        struct stat st;
        int header_length = wav_header_length(area.codec);
        if (::fstat(fd, &st) == 0 && st.st_size - header_length > data_bytes)
            data_bytes = st.st_size - header_length;
        if (data_bytes > 0x7FFFFF00)
            data_bytes = 0x7FFFFF00;
        if (data_bytes & 1) {
            const unsigned char pad = 0;
            if (!write_all(fd, &pad, 1))
                set_failed();
        }
        str header = finished_wav_header(area.codec, uint32_t(data_bytes));
        if (::pwrite(fd, header.bytes(), size_t(header.length()), 0) != header.length())
            set_failed();
        else
            note_io(true, header.length());
    }
    // A finished file is reported as saved: it must reach the disk first.
    if (area.finish && ::fsync(fd) != 0)
        set_failed();
    if (::close(fd) != 0)
        set_failed();
}

void run_operation()
{
    area.failed = false;
    area.error = 0;
    switch (area.operation) {
    case op_open_read:
        close_descriptor();
        area.descriptor = ::open(area.path, O_RDONLY | O_CLOEXEC);
        thread_read_on();
        break;
    case op_read_on:
        thread_read_on();
        break;
    case op_write:
        thread_write();
        break;
    case op_remove:
        if (::unlink(area.path) != 0)
            set_failed();
        break;
    case op_rename:
        if (::rename(area.path, reinterpret_cast<const char*>(area.data)) != 0)
            set_failed();
        break;
    default:
        PBX_LOG(fac_media, 1, "Media: Unknown file operation %d", format_arg_int(area.operation));
        break;
    }
}

}  // namespace

void out_file_written(int port, const str& text, const str& name, bool failed)
{
    PBX_LOG(fac_media, 8, "Media: File %s has been written", format_arg_str(name));
    str elements = bridge_element(media_file_fields::written_port, str(port, 0));
    bridge_put(elements, media_file_fields::text, text);
    bridge_put(elements, media_file_fields::file_name, name);
    if (failed)
        bridge_put(elements, media_file_fields::failed, str("true"));
    hooks::post_server_event(tlv_encode(evt_file_written, elements));
}

void read_open(const str& name, bool long_cache)
{
    srv_run_mutex.must_own("read_open", 1);
    media_file_request r;
    r.type = media_file_op::read_open;
    r.name = name;
    r.finish = long_cache;
    queue_request(r);
}

void read_close(const str& name)
{
    srv_run_mutex.must_own("read_close", 1);
    media_file_request r;
    r.type = media_file_op::read_close;
    r.name = name;
    queue_request(r);
}

void append_something(int port, const str& text, const str& name, const str& data, wav_codec codec, bool create,
                      bool finish, int total, bool keep_existing)
{
    srv_run_mutex.must_own("append_something", 1);
    media_file_request r;
    r.type = media_file_op::append;
    r.port = port;
    r.text = text;
    r.name = name;
    r.data = data;
    r.codec = codec;
    r.create = create;
    r.finish = finish;
    r.total = total;
    r.keep_existing = keep_existing;
    queue_request(r);
}

void delete_something(const str& name, bool cache_only)
{
    srv_run_mutex.must_own("delete_something", 1);
    media_file_request r;
    r.type = media_file_op::remove;
    r.name = name;
    r.cache_only = cache_only;
    queue_request(r);
}

void audio_flush(const str& name)
{
    srv_run_mutex.must_own("audio_flush", 1);
    media_file_request r;
    r.type = media_file_op::flush;
    r.name = name;
    queue_request(r);
}

void rename_something(int port, const str& name, const str& new_name)
{
    srv_run_mutex.must_own("rename_something", 1);
    media_file_request r;
    r.type = media_file_op::rename;
    r.name = name;
    r.data = new_name;
    r.port = port;
    queue_request(r);
}

bool media_file_busy() { return area.busy.load(std::memory_order_acquire) != 0; }

void start_media_file_operation(int code)
{
    area.operation = code;
    area.busy.store(1, std::memory_order_release);
    area.wakeup.signal();
}

void next_request()
{
    srv_run_mutex.must_own("next_request", 1);
    if (media_file_queue.empty())
        return;
    media_file_queue.pop_front();
    area.operation = op_none;
    area.busy.store(0, std::memory_order_release);
    fd_audio_prepare();
}

void fd_audio_prepare()
{
    // next_request calls back in here; a long run of requests that need no
    // file work is handled by the loop, not by recursion.
    static int depth = 0;
    static bool again = false;
    static int probe = register_probe_id("fd_audio_prepare");
    srv_run_mutex.must_own("fd_audio_prepare", 1);
    if (depth > 0) {
        again = true;
        return;
    }
    profiler_scope scope(&probe);
    depth++;
    do {
        again = false;
        if (media_file_queue.empty() || media_file_busy())
            break;
        media_file_request& r = media_file_queue.front();
        switch (r.type) {
        case media_file_op::read_open: {
            if (wav_cache_open_hit(r.name)) {
                next_request();
                break;
            }
            if (!r.started) {
                r.started = true;
                accumulator.clear();
                accumulator_too_large = false;
                if (!confined(r.name, "Reading")) {
                    // Played as a file that cannot be read: the player ends.
                    wav_cache_insert(r.name, str(), r.finish);
                    next_request();
                    break;
                }
                str path = normalised(r.name, media_file_max_path);
                if (path.is_empty()) {
                    // A name that cannot be opened plays as an empty file,
                    // so that its player ends instead of waiting for ever.
                    wav_cache_insert(r.name, str(), r.finish);
                    next_request();
                    break;
                }
                copy_path(path);
                start_media_file_operation(op_open_read);
                break;
            }
            if (area.length > 0) {
                if (accumulator.length() + int64_t(area.length) > max_cached_file)
                    accumulator_too_large = true;
                else
                    accumulator.append_bytes(area.data, area.length);
            }
            if (area.length > media_file_piece - 1) {
                start_media_file_operation(op_read_on);
                break;
            }
            if (accumulator_too_large) {
                PBX_LOG(fac_media, 2, "Media: File %s is too large for the cache", format_arg_str(r.name));
                accumulator.clear();
            }
            wav_cache_insert(r.name, accumulator, r.finish);
            accumulator.clear();
            next_request();
            break;
        }
        case media_file_op::read_close:
            wav_cache_release(r.name);
            next_request();
            break;
        case media_file_op::append: {
            wav_cache_forget(r.name);
            if (r.started) {
                if (area.failed) {
                    PBX_LOG(fac_media, 2, "Media: Writing file %s failed (error %d)", format_arg_str(r.name),
                            format_arg_int(area.error));
                    failed_writes.insert(r.name);
                }
                if (r.finish) {
                    bool failed = failed_writes.erase(r.name) > 0;
                    out_file_written(r.port, r.text, r.name, failed);
                }
                next_request();
                break;
            }
            str path = normalised(r.name, media_file_max_path);
            if (path.is_empty() || r.data.length() > media_file_piece) {
                PBX_LOG(fac_media, 4, "Media: Append request for file %s failed because it cannot send %d bytes",
                        format_arg_str(r.name), format_arg_int(r.data.length()));
                finish_failed_append(r);
                next_request();
                break;
            }
            if (!confined(r.name, "Writing")) {
                finish_failed_append(r);
                next_request();
                break;
            }
            if (r.create)
                failed_writes.erase(r.name);
            copy_path(path);
            std::memcpy(area.data, r.data.bytes(), size_t(r.data.length()));
            area.length = r.data.length();
            area.create = r.create;
            area.keep_existing = r.keep_existing;
            area.finish = r.finish;
            area.total = r.total;
            area.codec = r.codec;
            area.failed = false;
            r.started = true;
            start_media_file_operation(op_write);
            break;
        }
        case media_file_op::remove: {
            if (r.cache_only) {
                wav_cache_forget(r.name);
                next_request();
                break;
            }
            if (r.started) {
                next_request();
                break;
            }
            wav_cache_forget(r.name);
            str path = normalised(r.name, media_file_max_path);
            if (path.is_empty() || !confined(r.name, "Deleting")) {
                next_request();
                break;
            }
            copy_path(path);
            r.started = true;
            start_media_file_operation(op_remove);
            break;
        }
        case media_file_op::rename: {
            if (r.started) {
                if (area.failed)
                    PBX_LOG(fac_media, 3, "Media: Renaming file %s to %s failed (error %d)", format_arg_str(r.name),
                            format_arg_str(r.data), format_arg_int(area.error));
                next_request();
                break;
            }
            wav_cache_forget(r.name);
            str path = normalised(r.name, media_file_max_path);
            str new_path = normalised(r.data, media_file_max_new_path);
            if (path.is_empty() || new_path.is_empty() || !confined(r.name, "Renaming") ||
                !confined(r.data, "Renaming")) {
                next_request();
                break;
            }
            copy_path(path);
            std::memcpy(area.data, new_path.bytes(), size_t(new_path.length()));
            area.data[new_path.length()] = 0;
            r.started = true;
            start_media_file_operation(op_rename);
            break;
        }
        case media_file_op::flush:
            wav_cache_forget(r.name);
            next_request();
            break;
        default:
            PBX_LOG(fac_media, 1, "Media: Unknown file request %d", format_arg_int(int(r.type)));
            next_request();
            break;
        }
    } while (again);
    depth--;
}

void run_media_file_thread()
{
    stat_media_thread.store(current_thread_id(), std::memory_order_relaxed);
    for (;;) {
        area.wakeup.wait_ms(10000);
        if (area.busy.load(std::memory_order_acquire) == 0)
            continue;
        run_operation();
        area.busy.store(0, std::memory_order_release);
        // The RTP loop collects the result at its next pass; without a call
        // on the media clock it may be waiting for a timer, so wake it.
        rtp_timer_queue.trigger_wakeup();
    }
}

media_file_io_stats media_file_stats()
{
    media_file_io_stats s;
    s.media_thread = stat_media_thread.load(std::memory_order_relaxed);
    s.last_thread = stat_last_thread.load(std::memory_order_relaxed);
    s.foreign_operations = stat_foreign.load(std::memory_order_relaxed);
    s.largest_read = stat_largest_read.load(std::memory_order_relaxed);
    s.largest_write = stat_largest_write.load(std::memory_order_relaxed);
    s.reads = stat_reads.load(std::memory_order_relaxed);
    s.writes = stat_writes.load(std::memory_order_relaxed);
    return s;
}
