// Logging: folding, the in-memory records, console output and the hand-over
// to the writer thread. See log.h for the locking rules.
#include "core/log.h"
#include "core/log_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "core/mutex.h"
#include "core/file.h"
#include "core/never_destroyed.h"
#include "core/hooks.h"

std::atomic<bool> logging_active{false};
std::atomic<int32_t> domain_log_count{0};
std::atomic<bool> log_console{false};

namespace {

never_destroyed<log_state> global_log_storage;
never_destroyed<debug_mutex> log_mutex_storage;
never_destroyed<std::deque<log_entry>> writer_queue_storage;
never_destroyed<condition> writer_wakeup_storage;
never_destroyed<str> file_pattern_storage;

// Domain states by id. Changed only under log_mutex and, around the change,
// the exclusive side of domain_map_guard; the checks read it under the
// shared side.
never_destroyed<std::map<int, log_state*>> domain_map_storage;
never_destroyed<std::shared_mutex> domain_map_guard_storage;

std::atomic<log_clock_fn> record_clock{nullptr};

std::map<int, log_state*>& domain_map = domain_map_storage.value;
std::shared_mutex& domain_map_guard = domain_map_guard_storage.value;

// Console lines of a thread that batches them (the main loop): kept in one
// block and written in one go by log_flush_console before the loop waits,
// instead of one write each. The block is fixed so that a fatal signal can
// still write what it holds. Filled under log_mutex; the length is atomic
// for the signal handler and for the flush's look without the lock.
constexpr size_t console_batch_capacity = 16384;
char console_batch[console_batch_capacity];
std::atomic<size_t> console_batch_length{0};
thread_local bool console_batching = false;

// The caller holds log_mutex (or is the only thread left).
void write_console_batch()
{
    const size_t length = console_batch_length.load(std::memory_order_relaxed);
    if (length == 0)
        return;
    std::fwrite(console_batch, 1, length, stderr);
    console_batch_length.store(0, std::memory_order_relaxed);
}

void console_line(const str& line)
{
    const size_t n = size_t(line.length());
    if (!console_batching || n > console_batch_capacity) {
        // Lines of other threads keep their order after the batch's.
        write_console_batch();
        std::fwrite(line.data(), 1, n, stderr);
        return;
    }
    size_t length = console_batch_length.load(std::memory_order_relaxed);
    if (length + n > console_batch_capacity) {
        write_console_batch();
        length = 0;
    }
    std::memcpy(console_batch + length, line.data(), n);
    console_batch_length.store(length + n, std::memory_order_release);
}

// A fatal signal writes the lines still batched, then lets the action it
// found (the default, or a sanitizer's report) take the signal.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction former_actions[std::size(fatal_signals)];

void on_fatal_signal(int signal, siginfo_t* info, void*)
{
    const size_t length = console_batch_length.exchange(0, std::memory_order_acquire);
    for (size_t written = 0; written < length;) {
        const ssize_t n = write(2, console_batch + written, length - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    for (size_t i = 0; i < std::size(fatal_signals); i++)
        if (fatal_signals[i] == signal)
            sigaction(signal, &former_actions[i], nullptr);
    // A fault comes again when the handler returns; a signal sent (abort,
    // kill) is raised again.
    if (info == nullptr || info->si_code <= 0)
        raise(signal);
}

void install_batch_hooks()
{
    for (size_t i = 0; i < std::size(fatal_signals); i++) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(fatal_signals[i], &action, &former_actions[i]);
    }
    // A forked child starts with nothing of its parent's batch.
    pthread_atfork(nullptr, nullptr, [] {
        console_batch_length.store(0, std::memory_order_relaxed);
        console_batching = false;
    });
    // std::exit from the main loop (an automatic shutdown) writes the rest.
    std::atexit([] { log_flush_console(); });
}

time_ms record_time()
{
    log_clock_fn clock = record_clock.load(std::memory_order_relaxed);
    return clock ? clock() : time_ms::now();
}

log_entry make_entry(int level, int facility, int domain_id, const str& text, const str& extra)
{
    log_entry entry;
    entry.level = level;
    entry.facility = facility;
    entry.domain_id = domain_id;
    entry.time = record_time();
    entry.text = text;
    entry.extra = extra;
    return entry;
}

// The domain's state; created when missing. The caller holds log_mutex.
log_state& domain_state_nolock(int domain_id)
{
    auto it = domain_map.find(domain_id);
    if (it != domain_map.end())
        return *it->second;
    log_state* state = new log_state;
    {
        std::unique_lock<std::shared_mutex> guard(domain_map_guard);
        domain_map.emplace(domain_id, state);
    }
    domain_log_count.fetch_add(1, std::memory_order_relaxed);
    return *state;
}

int level_from_text(const str& text)
{
    if (text.is_integer())
        return text.to_int();
    if (text.equals_nocase("true"))
        return 5;
    return 0;
}

void set_duration(log_state& state, const str& seconds)
{
    if (seconds.is_empty() || seconds == "never") {
        state.stop_time.store(0, std::memory_order_relaxed);
        state.stopped.store(false, std::memory_order_relaxed);
        return;
    }
    time_ms stop = record_time();
    ms_add_seconds(stop, seconds.to_int());
    state.stop_time.store(stop.value, std::memory_order_relaxed);
    state.stopped.store(false, std::memory_order_relaxed);
}

using write_fn = void (*)(int level, int facility, int domain_id, const str& text, const str& extra);

// Steps shared by both add operations: a message equal to the last one only
// counts; any other first reports the pending count, then is written.
void fold_and_write(log_state& state, int facility, int level, int domain_id, const str& text,
                    const str& extra, write_fn write)
{
    if (!text.is_empty() && text == state.last_text && extra == state.last_extra &&
        domain_id == state.last_domain && facility == state.last_facility && level == state.last_level) {
        state.repeat_count++;
        return;
    }
    if (state.repeat_count > 0) {
        // The count includes the occurrence that was written.
        str report = format("Last message repeated %d times", format_arg_int(state.repeat_count + 1));
        write(state.last_level, state.last_facility, state.last_domain, report, str());
        state.repeat_count = 0;
    }
    if (!text.is_empty()) {
        state.last_facility = facility;
        state.last_level = level;
        state.last_domain = domain_id;
        state.last_text = text;
        state.last_extra = extra;
        write(level, facility, domain_id, text, extra);
    }
}

// Appends a record and drops the oldest beyond max_length (negative: keep
// all).
void store_record(log_state& state, const log_entry& entry)
{
    state.records.push_back(entry);
    int32_t max_length = state.max_length.load(std::memory_order_relaxed);
    if (max_length < 0)
        return;
    while (state.records.size() > static_cast<size_t>(max_length))
        state.records.pop_front();
}

// Whether the stop time of a log has passed for a record of this time. A
// log that has stopped stores nothing until its duration is set again.
bool stop_time_passed(log_state& state, const log_entry& entry)
{
    uint64_t stop = state.stop_time.load(std::memory_order_relaxed);
    return stop != 0 && entry.time.value > stop;
}

bool ascii_equal_nocase(const unsigned char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char x = a[i], y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

// Header names whose values are credentials or session tokens.
const char* const secret_headers[] = {"authorization", "proxy-authorization", "cookie", "set-cookie"};

// Length of the header name at the start of a line when it is one of the
// secret headers followed by optional blanks and a colon; the position just
// after the colon, or 0.
size_t secret_header_end(const unsigned char* line, size_t n)
{
    for (const char* name : secret_headers) {
        size_t m = std::char_traits<char>::length(name);
        if (n < m || !ascii_equal_nocase(line, name, m))
            continue;
        size_t i = m;
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i < n && line[i] == ':')
            return i + 1;
    }
    return 0;
}

const char hidden_text[] = "[hidden]";

// Appends an SDP crypto line with the key of every "inline:" parameter
// hidden (the lifetime and key index after "|" stay).
void append_crypto_line(str& out, const unsigned char* line, size_t n)
{
    size_t i = 0;
    while (i < n) {
        if (i + 7 <= n && ascii_equal_nocase(line + i, "inline:", 7)) {
            out.append_bytes(line + i, 7);
            out.append_cstr(hidden_text);
            i += 7;
            while (i < n && line[i] != '|' && line[i] != ';' && line[i] != ' ' && line[i] != '\r')
                i++;
            continue;
        }
        out.append_char(static_cast<char>(line[i]));
        i++;
    }
}

bool is_crypto_line(const unsigned char* line, size_t n)
{
    return n >= 9 && ascii_equal_nocase(line, "a=crypto:", 9);
}

// Whether any line starts with a secret header or is an SDP crypto line;
// most texts have none and are passed on as they are.
bool has_secret_line(const unsigned char* p, size_t n)
{
    size_t pos = 0;
    while (pos < n) {
        const void* lf = std::memchr(p + pos, '\n', n - pos);
        size_t end = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : n;
        // Every secret header name and the crypto line start with one of
        // these letters: the other lines are passed over at once.
        const unsigned char first = end > pos ? static_cast<unsigned char>(p[pos] | 0x20) : 0;
        if ((first == 'a' || first == 'p' || first == 'c' || first == 's') &&
            (secret_header_end(p + pos, end - pos) > 0 || is_crypto_line(p + pos, end - pos)))
            return true;
        pos = end + 1;
    }
    return false;
}

}  // namespace

log_state& global_log = global_log_storage.value;
debug_mutex& log_mutex = log_mutex_storage.value;
std::deque<log_entry>& log_writer_queue = writer_queue_storage.value;
condition& log_writer_wakeup = writer_wakeup_storage.value;
str& log_file_pattern = file_pattern_storage.value;

bool is_domain_log_enabled_slow(int facility, int level, int domain_id)
{
    std::shared_lock<std::shared_mutex> guard(domain_map_guard);
    auto it = domain_map.find(domain_id);
    if (it == domain_map.end())
        return false;
    const log_state& state = *it->second;
    if (state.stopped.load(std::memory_order_relaxed))
        return false;
    if (facility == fac_packets)
        return true;
    if (static_cast<unsigned>(facility) >= static_cast<unsigned>(log_facility_count))
        return false;
    return state.levels[facility].load(std::memory_order_relaxed) >= level;
}

int get_log_level(int facility)
{
    if (static_cast<unsigned>(facility) >= static_cast<unsigned>(log_facility_count))
        return 0;
    return global_log.levels[facility].load(std::memory_order_relaxed);
}

int effective_log_level(int facility, int domain_id)
{
    if (static_cast<unsigned>(facility) >= static_cast<unsigned>(log_facility_count))
        return 0;
    int level = global_log.levels[facility].load(std::memory_order_relaxed);
    std::shared_lock<std::shared_mutex> guard(domain_map_guard);
    auto it = domain_map.find(domain_id);
    if (it != domain_map.end()) {
        int domain_level = it->second->levels[facility].load(std::memory_order_relaxed);
        if (domain_level > level)
            level = domain_level;
    }
    return level;
}

str log_facility_name(int index)
{
    static const char* const names[log_facility_count] = {
        "GENERAL", "SIP",       "MEDIA", "APP",  "EMAIL",   "WEBSERVER", "REGISTER", "SNMP",
        "TRUNK",   "SOAP",      "PROV",  "WEBCLIENT", "PSTN", "TLS",     "LDAP",     "PACKETS",
        "CONFIG",  "ACME",      "DNS",   "BILL", "SCRIPT",  "CSTA",      "CRM",      ""};
    // Built once and kept for the life of the process; callers' copies
    // share the blocks.
    static const str* const table = [] {
        str* t = new str[log_facility_count];
        for (int i = 0; i < log_facility_count; i++)
            t[i] = str(names[i]);
        return t;
    }();
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(log_facility_count))
        index = fac_general;
    return table[index];
}

void log_add_message_global(int facility, int level, int domain_id, const str& text, const str& extra)
{
    str shown_text = hide_log_secrets(text);
    str shown_extra = hide_log_secrets(extra);
    log_mutex.lock("log_add_message_global", 1);
    fold_and_write(global_log, facility, level, domain_id, shown_text, shown_extra, write_log_global);
    log_mutex.unlock("log_add_message_global", 2);
}

void log_add_message_domain(int facility, int level, int domain_id, const str& text, const str& extra)
{
    str shown_text = hide_log_secrets(text);
    str shown_extra = hide_log_secrets(extra);
    log_mutex.lock("log_add_message_domain", 1);
    if (domain_id <= 0)
        fold_and_write(global_log, facility, level, domain_id, shown_text, shown_extra, write_log_domain);
    else
        fold_and_write(domain_state_nolock(domain_id), facility, level, domain_id, shown_text, shown_extra,
                       write_log_domain);
    log_mutex.unlock("log_add_message_domain", 2);
}

namespace {

// The local time of a console line: the lines of one second share one
// conversion. Kept under log_mutex. A zone set anew (tzset) changes the
// zone's globals, which are part of the key, so a line after it is never
// stamped in the old zone.
const struct tm& console_local_time(time_t seconds)
{
    static struct tm local;
    static time_t local_seconds;
    static long local_timezone;
    static int local_daylight;
    static const char* local_name;
    static bool known = false;
    if (!known || seconds != local_seconds || timezone != local_timezone || daylight != local_daylight ||
        tzname[0] != local_name) {
        localtime_r(&seconds, &local);
        local_seconds = seconds;
        local_timezone = timezone;
        local_daylight = daylight;
        local_name = tzname[0];
        known = true;
    }
    return local;
}

}  // namespace

void write_log_global(int level, int facility, int domain_id, const str& text, const str& extra)
{
    log_mutex.must_own("write_log_global", 1);
    log_entry entry = make_entry(level, facility, domain_id, text, extra);
    if (stop_time_passed(global_log, entry)) {
        // The duration ran out: report a pending repeat count, then stop.
        global_log.stop_time.store(0, std::memory_order_relaxed);
        log_add_message_global(facility, level, domain_id, str(), str());
        global_log.stopped.store(true, std::memory_order_relaxed);
        return;
    }
    if (global_log.stopped.load(std::memory_order_relaxed))
        return;
    store_record(global_log, entry);
    if (log_console.load(std::memory_order_relaxed)) {
        const struct tm& local = console_local_time(static_cast<time_t>(entry.time.seconds()));
        str line;
        append_log_line(line, level, text, extra, local);
        line.append_char('\n');
        console_line(line);
    }
    if (!log_file_pattern.is_empty() || hooks::remote_log_enabled()) {
        // The writer takes the whole queue in a pass and looks again
        // before it waits, so only a record that finds the queue empty
        // needs to wake it: a burst of lines costs one wake-up.
        const bool was_empty = log_writer_queue.empty();
        log_writer_queue.push_back(entry);
        if (was_empty)
            log_writer_wakeup.signal();
    }
}

void write_log_domain(int level, int facility, int domain_id, const str& text, const str& extra)
{
    log_mutex.must_own("write_log_domain", 1);
    log_state& state = domain_state_nolock(domain_id);
    log_entry entry = make_entry(level, facility, domain_id, text, extra);
    if (stop_time_passed(state, entry)) {
        state.stop_time.store(0, std::memory_order_relaxed);
        log_add_message_domain(facility, level, domain_id, str(), str());
        state.stopped.store(true, std::memory_order_relaxed);
        return;
    }
    if (state.stopped.load(std::memory_order_relaxed))
        return;
    store_record(state, entry);
}

namespace {

void append_escaped_byte(str& out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    const char text[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
    out.append_bytes(text, 4);
}

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Whether any of eight bytes may be a control byte (below 0x20, or 0x7f):
// never false when one is; a tab or a byte next to one may answer true.
bool may_hold_control(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    const uint64_t below = (word - ones * 0x20) & ~word & highs;
    const uint64_t del = word ^ (ones * 0x7f);
    return (below | ((del - ones) & ~del & highs)) != 0;
}

// The bytes of text with every control byte but those kept written as \xNN.
// Runs of bytes that stay as they are go in with one copy each; the scan
// passes over eight plain bytes at a time (every line logged passes here).
void append_escaped(str& out, const str& text, bool keep_line_feeds)
{
    const unsigned char* p = text.bytes();
    const int n = text.length();
    int run = 0;
    for (int i = 0; i < n; i++) {
        if (i + 8 <= n) {
            uint64_t word;
            memcpy(&word, p + i, sizeof word);
            if (!may_hold_control(word)) {
                i += 7;
                continue;
            }
        }
        const unsigned char c = p[i];
        if (c == '\t' || !is_control_byte(c))
            continue;
        if (i > run)
            out.append_bytes(p + run, i - run);
        run = i + 1;
        if (keep_line_feeds && c == '\n') {
            out.append_char('\n');
        } else if (keep_line_feeds && c == '\r' && i + 1 < n && p[i + 1] == '\n') {
            // A packet's CR LF ends a line of the file like any other.
        } else {
            append_escaped_byte(out, c);
        }
    }
    if (n > run)
        out.append_bytes(p + run, n - run);
}

// The digits of value, at least width of them with leading zeros, as "%0Nd"
// prints a value of 0..10^width-1; false (nothing written) for any other.
bool put_padded(char*& at, int value, int width)
{
    int limit = 1;
    for (int i = 0; i < width; i++)
        limit *= 10;
    if (value < 0 || value >= limit)
        return false;
    for (int i = width - 1; i >= 0; i--) {
        at[i] = char('0' + value % 10);
        value /= 10;
    }
    at += width;
    return true;
}

// "[level] YYYYMMDDhhmmss: " appended to line, with the digits written in
// place for the dates of every day (the general format for any other).
void append_log_prefix(str& line, int level, const struct tm& local)
{
    char prefix[32];
    char* at = prefix;
    *at++ = '[';
    if (put_padded(at, level, 1) || put_padded(at, level, 2)) {
        *at++ = ']';
        *at++ = ' ';
        if (put_padded(at, local.tm_year + 1900, 4) && put_padded(at, local.tm_mon + 1, 2) &&
            put_padded(at, local.tm_mday, 2) && put_padded(at, local.tm_hour, 2) && put_padded(at, local.tm_min, 2) &&
            put_padded(at, local.tm_sec, 2)) {
            *at++ = ':';
            *at++ = ' ';
            line.append_bytes(prefix, int(at - prefix));
            return;
        }
    }
    line.append(format("[%d] %04d%02d%02d%02d%02d%02d: ", format_arg_int(level), format_arg_int(local.tm_year + 1900),
                       format_arg_int(local.tm_mon + 1), format_arg_int(local.tm_mday), format_arg_int(local.tm_hour),
                       format_arg_int(local.tm_min), format_arg_int(local.tm_sec)));
}

}  // namespace

str log_outside_text(const str& text)
{
    str out;
    append_escaped(out, text.length() > log_outside_text_limit ? text.left(log_outside_text_limit) : text, false);
    return out;
}

void append_log_line(str& line, int level, const str& text, const str& extra, const struct tm& local)
{
    // Room for the prefix, the text, the extra and the line feed, each byte
    // at most once: escapes alone may grow it further.
    line.reserve(line.length() + 40 + text.length() + extra.length());
    append_log_prefix(line, level, local);
    // Whatever a caller put into the text, a record stays one line of the
    // file: no byte of a packet can end it early or forge the next one.
    append_escaped(line, text, false);
    if (!extra.is_empty()) {
        line.append_char('\n');
        append_escaped(line, extra, true);
    }
}

str format_log_line(int level, const str& text, const str& extra, const struct tm& local)
{
    str line;
    append_log_line(line, level, text, extra, local);
    return line;
}

str shorten_refer_notify_for_log(bool flag, const str& packet)
{
    if (!flag || packet.length() < 7 || packet.left(7) != "NOTIFY " || packet.find(str("Event: refer")) <= 0)
        return packet;
    const unsigned char* p = packet.bytes();
    const int n = packet.length();
    str out;
    out.reserve(n);
    int pos = 0;
    while (pos < n) {
        int end = pos;
        while (end < n && p[end] != '\n')
            end++;
        int line_end = end;
        if (line_end > pos && p[line_end - 1] == '\r')
            line_end--;
        if (line_end == pos) {
            // The sipfrag body gives way to a fixed status line of 16 bytes.
            out.append_cstr("\r\nSIP/2.0 200 Ok\r\n");
            return out;
        }
        int colon = pos;
        while (colon < line_end && p[colon] != ':')
            colon++;
        bool length_header = false;
        if (colon < line_end && colon > pos) {
            int name_length = colon - pos;
            length_header = (name_length == 14 && ascii_equal_nocase(p + pos, "content-length", 14)) ||
                            (name_length == 1 && ascii_equal_nocase(p + pos, "l", 1));
        }
        if (length_header) {
            out.append_bytes(p + pos, colon - pos);
            out.append_cstr(": 16");
        } else {
            out.append_bytes(p + pos, line_end - pos);
        }
        out.append_cstr("\r\n");
        pos = end + 1;
    }
    return packet;
}

str hide_log_secrets(const str& text)
{
    const unsigned char* p = text.bytes();
    const size_t n = static_cast<size_t>(text.length());
    if (n == 0)
        return text;
    if (!has_secret_line(p, n))
        return text;
    str out;
    out.reserve(static_cast<int>(n));
    bool in_hidden_header = false;
    size_t pos = 0;
    while (pos < n) {
        size_t end = pos;
        while (end < n && p[end] != '\n')
            end++;
        const unsigned char* line = p + pos;
        size_t length = end - pos;
        bool has_cr = length > 0 && line[length - 1] == '\r';
        bool continuation = length > 0 && (line[0] == ' ' || line[0] == '\t');
        if (in_hidden_header && continuation) {
            // A folded line of a hidden header value goes with it.
        } else {
            in_hidden_header = false;
            size_t name_end = secret_header_end(line, length);
            if (name_end > 0) {
                in_hidden_header = true;
                out.append_bytes(line, static_cast<int>(name_end));
                out.append_char(' ');
                out.append_cstr(hidden_text);
                if (has_cr)
                    out.append_char('\r');
            } else if (is_crypto_line(line, length)) {
                append_crypto_line(out, line, length);
            } else {
                out.append_bytes(line, static_cast<int>(length));
            }
            if (end < n)
                out.append_char('\n');
        }
        pos = end + 1;
    }
    return out;
}

void set_log_level(int facility, const str& text)
{
    if (static_cast<unsigned>(facility) >= static_cast<unsigned>(log_facility_count))
        return;
    global_log.levels[facility].store(level_from_text(text), std::memory_order_relaxed);
}

void set_domain_log_level(int domain_id, int facility, const str& text)
{
    // A domain logs only the named facilities (up to CRM); the last level
    // slot has no name and no domain item.
    if (static_cast<unsigned>(facility) > static_cast<unsigned>(fac_crm))
        return;
    domain_log_state(domain_id).levels[facility].store(level_from_text(text), std::memory_order_relaxed);
}

void set_log_length(int length)
{
    global_log.max_length.store(length, std::memory_order_relaxed);
}

void set_domain_log_length(int domain_id, int length)
{
    domain_log_state(domain_id).max_length.store(length, std::memory_order_relaxed);
}

void set_log_duration(const str& seconds)
{
    set_duration(global_log, seconds);
}

void set_domain_log_duration(int domain_id, const str& seconds)
{
    set_duration(domain_log_state(domain_id), seconds);
}

void set_log_file(const str& pattern)
{
    log_mutex.must_not_own("set_log_file", 1);
    str accepted = pattern;
    if (!pattern.is_empty() && !path_is_confined(pattern)) {
        PBX_LOG(fac_general, 0, "Log file name %s refused: it must be a relative path without \"..\"",
                format_arg_str(pattern));
        accepted = str();
    }
    log_mutex.lock("set_log_file", 2);
    log_file_pattern = accepted;
    log_mutex.unlock("set_log_file", 3);
}

void set_log_console_batching(bool on)
{
    static std::once_flag hooks_once;
    if (on)
        std::call_once(hooks_once, install_batch_hooks);
    else
        log_flush_console();
    console_batching = on;
}

void log_flush_console()
{
    if (console_batch_length.load(std::memory_order_relaxed) == 0)
        return;
    log_mutex.lock("log_flush_console", 1);
    write_console_batch();
    log_mutex.unlock("log_flush_console", 2);
}

void set_log_console(bool on)
{
    log_console.store(on, std::memory_order_relaxed);
}

void clear_log()
{
    log_mutex.lock("clear_log", 1);
    global_log.records.clear();
    log_mutex.unlock("clear_log", 2);
}

void clear_domain_log(int domain_id)
{
    log_mutex.lock("clear_log", 1);
    domain_state_nolock(domain_id).records.clear();
    log_mutex.unlock("clear_log", 2);
}

void log_delete_domain(int domain_id)
{
    log_mutex.lock("log_delete_domain", 1);
    auto it = domain_map.find(domain_id);
    if (it != domain_map.end()) {
        log_state* state = it->second;
        {
            std::unique_lock<std::shared_mutex> guard(domain_map_guard);
            domain_map.erase(it);
        }
        domain_log_count.fetch_sub(1, std::memory_order_relaxed);
        delete state;
    }
    log_mutex.unlock("log_delete_domain", 2);
}

log_state& global_log_state()
{
    return global_log;
}

log_state& domain_log_state(int domain_id)
{
    log_mutex.lock("domain_log_state", 1);
    log_state& state = domain_state_nolock(domain_id);
    log_mutex.unlock("domain_log_state", 2);
    return state;
}

int log_entries_size()
{
    log_mutex.must_own("log_entries_size", 1);
    return static_cast<int>(global_log.records.size());
}

void set_log_clock(log_clock_fn clock)
{
    record_clock.store(clock, std::memory_order_relaxed);
}
