// The log writer thread. See log_writer.h.
#include "core/log_writer.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "core/mutex.h"
#include "core/file.h"
#include "core/format.h"
#include "core/log.h"
#include "core/never_destroyed.h"
#include "core/hooks.h"

namespace {

// The writer's own state: touched by one thread at a time (the writer
// thread, or the caller of drain/close when none runs).
FILE* log_file = nullptr;
never_destroyed<str> log_file_name_storage;
str& log_file_name = log_file_name_storage.value;
std::atomic<bool> stop_requested{false};
std::atomic<bool> loop_stopped{false};

constexpr int setting_log_keep = 4;

// The pattern with the "$" at position dollar replaced by the local date of
// the given time.
str dated_name(const str& pattern, int dollar, int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    localtime_r(&t, &local);
    return format("%s%s-%s-%s%s", format_arg_str(pattern.left(dollar)), format_arg_str(str(local.tm_year + 1900, 0)),
                  format_arg_str(str(local.tm_mon + 1, 2)), format_arg_str(str(local.tm_mday, 2)),
                  format_arg_str(pattern.substr_from(dollar + 1)));
}

FILE* open_for_append(const str& name)
{
    int fd = ::open((name + nul_str).data(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* file = fdopen(fd, "ab");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    // The lines of one pass go out with one write when they fit.
    setvbuf(file, nullptr, _IOFBF, 1 << 16);
    return file;
}

// One record, unlocked: change file when the name changed, append the line
// to the file's buffer, hand it to syslog. The caller flushes the buffer
// once it has written every record it took (flush_log_file).
void write_record(const log_entry& entry, const str& pattern)
{
    const int64_t seconds = static_cast<int64_t>(entry.time.seconds());
    const int dollar = pattern.find_char('$');
    str name = dollar >= 0 ? dated_name(pattern, dollar, seconds) : pattern;

    if (!log_file_name.is_empty() && name != log_file_name) {
        if (log_file)
            std::fclose(log_file);
        log_file = nullptr;
        log_file_name = str();
        if (dollar >= 0) {
            int64_t keep = hooks::read_setting_nolock(setting_log_keep).to_int();
            if (keep > 0) {
                str old_name = dated_name(pattern, dollar, seconds - keep * 86400 + 3600);
                if (path_is_confined(old_name))
                    remove_file(old_name, true);
            }
        }
    }
    if (!name.is_empty() && !log_file) {
        // Remembered also when the open fails: the next record tries again.
        log_file_name = name;
        if (path_is_confined(name))
            log_file = open_for_append(name);
    }

    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    localtime_r(&t, &local);
    if (log_file) {
        str line;
        append_log_line(line, entry.level, entry.text, entry.extra, local);
        line.append_char('\n');
        std::fwrite(line.data(), 1, static_cast<size_t>(line.length()), log_file);
    }
    hooks::remote_log_line(entry.level, entry.text, entry.extra, local);
}

void flush_log_file()
{
    if (log_file)
        std::fflush(log_file);
}

// Takes every queued record at once and writes them in their order, with
// one write of the file for the lot (more only past the buffer or at a
// change of file), until the queue stays empty; log_mutex is held on entry
// and on return, and free while records are written. The lines taken are
// in the file before the next records are taken.
void write_queued_records(const char* trace_name)
{
    std::deque<log_entry> taken;
    while (!log_writer_queue.empty()) {
        taken.swap(log_writer_queue);
        str pattern = log_file_pattern;
        log_mutex.unlock(trace_name, 4);
        for (const log_entry& entry : taken)
            write_record(entry, pattern);
        flush_log_file();
        taken.clear();
        log_mutex.lock(trace_name, 5);
    }
}

}  // namespace

void run_logging_loop()
{
    loop_stopped.store(false);
    log_mutex.lock("run_logging_loop", 1);
    while (!stop_requested.load()) {
        log_mutex.unlock("run_logging_loop", 2);
        log_writer_wakeup.wait_ms(60000);
        log_mutex.lock("run_logging_loop", 3);
        write_queued_records("run_logging_loop");
    }
    // A stop asked for before this thread first ran must not lose what was
    // queued meanwhile.
    write_queued_records("run_logging_loop");
    log_mutex.unlock("run_logging_loop", 6);
    close_log_writer_file();
    stop_requested.store(false);
    loop_stopped.store(true);
}

bool logging_loop_stopped()
{
    return loop_stopped.load();
}

void stop_logging_loop()
{
    stop_requested.store(true);
    log_writer_wakeup.signal();
}

void drain_log_writer_queue()
{
    log_mutex.lock("drain_log_writer_queue", 1);
    write_queued_records("drain_log_writer_queue");
    log_mutex.unlock("drain_log_writer_queue", 2);
}

void close_log_writer_file()
{
    if (log_file)
        std::fclose(log_file);
    log_file = nullptr;
    log_file_name = str();
}
