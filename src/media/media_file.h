#pragma once
// The media file thread and its request queue: every file the server half
// reads or writes goes through here, so that no server thread ever waits on
// a disk.
//
// Who owns what
// - media_file_queue and the WAV cache belong to the server half: only a
//   thread holding srv_run_mutex queues a request or runs fd_audio_prepare
//   (the RTP thread, once per pass of its loop).
// - The hand-over area (path, data buffer of 131072 bytes, operation and
//   the copied request fields) has no lock: its busy flag passes it between
//   the RTP side, which writes it only while busy is 0, and the media file
//   thread, which touches it only while busy is 1. busy is stored with
//   release and read with acquire ordering on both sides, so the buffers
//   travel with it.
// - The media file thread never takes srv_run_mutex and never touches the
//   queue or the cache; it does one operation at a time, at most 131072
//   bytes per read or write.
//
// Names from cells, commands or phones are confined (relative, no "..") and
// the rest refused with a log line; a write that fails is reported as
// failed in the written event, never as done.
#include <cstdint>
#include <deque>

#include "core/str.h"
#include "media/wav_format.h"

enum class media_file_op : uint8_t {
    read_open = 0,
    read_close = 1,
    append = 2,
    remove = 3,
    rename = 4,
    flush = 5,
};

struct media_file_request {
    media_file_op type = media_file_op::read_open;
    str name;
    str data;   // append: the bytes; rename: the new name
    wav_codec codec = wav_codec::raw;
    int32_t total = 0;   // append: data bytes of the file once this piece is in
    bool create = false;
    bool finish = false;   // append: last piece; read-open: long cache
    bool cache_only = false;
    // append with create: a file that exists and is not empty is appended
    // to instead (the thread decides, so no other thread touches the disk).
    bool keep_existing = false;
    int32_t port = 0;
    str text;
    bool started = false;
};

constexpr int media_file_piece = 131072;
constexpr int media_file_max_path = 4094;
constexpr int media_file_max_new_path = 131070;

extern std::deque<media_file_request> media_file_queue;

// Enqueue functions; each asserts srv_run_mutex.
void read_open(const str& name, bool long_cache);
void read_close(const str& name);
void append_something(int port, const str& text, const str& name, const str& data, wav_codec codec, bool create,
                      bool finish, int total, bool keep_existing = false);
void delete_something(const str& name, bool cache_only);
void audio_flush(const str& name);
void rename_something(int port, const str& name, const str& new_name);

// RTP thread, srv_run_mutex held: collects the finished operation and
// hands over the next one; runs every request needing no file work at once.
void fd_audio_prepare();
void next_request();
void start_media_file_operation(int code);

// The thread body; started once at start-up, never returns.
[[noreturn]] void run_media_file_thread();

// Event 30: port, text, name, and "true" under tag 16 when the file could
// not be written whole.
void out_file_written(int port, const str& text, const str& name, bool failed);

// Whether an operation is in the thread's hands (acquire).
bool media_file_busy();

// What the file operations did, for tests and reports: the thread that ran
// the last one, how many ran on another thread than the media file thread
// (must stay 0), and the largest single read or write.
struct media_file_io_stats {
    int64_t media_thread = 0;
    int64_t last_thread = 0;
    int64_t foreign_operations = 0;
    int64_t largest_read = 0;
    int64_t largest_write = 0;
    int64_t reads = 0;
    int64_t writes = 0;
};
media_file_io_stats media_file_stats();
