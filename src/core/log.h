#pragma once
// Logging: one global log and one log per domain.
//
// A message has a facility (the component group), a level (larger is more
// detailed, 0 to 9), a domain id (0 for none), a text and an optional extra
// (a packet, a body, a dump). Every log keeps its newest records in memory;
// the global log also goes to standard error (foreground runs), to the log
// file and to the syslog collector through the writer thread (log_writer.h),
// so that no caller waits for the disk or the network.
//
// Callers ask first and format only then; the PBX_LOG macros do both:
//
//     PBX_LOG(fac_sip, 5, "Call %d: no route", format_arg_int(call));
//
// Locking: log_mutex guards the records of every log, the folding state,
// log_file_pattern, the writer queue and changes of the domain map. The
// level checks read `logging_active`, `stopped` and the levels without a
// lock (atomics, relaxed: a check that races a setter sees either value).
// The domain map is read by is_domain_log_enabled under a shared lock that
// only map changes take exclusively, so a domain state never disappears
// under a check.
#include <atomic>
#include <cstdint>
#include <deque>

#include "core/format.h"
#include "core/str.h"
#include "core/clock.h"

struct tm;

// Facility indexes; the names are those of log_facility_name().
enum log_facility : int {
    fac_general = 0,
    fac_sip = 1,
    fac_media = 2,
    fac_app = 3,
    fac_email = 4,
    fac_webserver = 5,
    fac_register = 6,
    fac_snmp = 7,
    fac_trunk = 8,
    fac_soap = 9,
    fac_prov = 10,
    fac_webclient = 11,
    fac_pstn = 12,
    fac_tls = 13,
    fac_ldap = 14,
    fac_packets = 15,   // passes every level check while logging is active
    fac_config = 16,
    fac_acme = 17,
    fac_dns = 18,
    fac_bill = 19,
    fac_script = 20,
    fac_csta = 21,
    fac_crm = 22,
    fac_rps = 23,       // has a level but no name
};
constexpr int log_facility_count = 24;

struct log_entry {
    int32_t level = 0;
    int32_t facility = 0;
    int32_t domain_id = 0;
    time_ms time;        // taken when the record is stored
    str text;
    str extra;           // may be empty
};

struct log_state {
    std::deque<log_entry> records;        // oldest first
    std::atomic<uint64_t> stop_time{0};   // ms since 1970 when this log stops; 0 never
    std::atomic<bool> stopped{false};
    std::atomic<int32_t> levels[log_facility_count] = {};
    std::atomic<int32_t> max_length{0};   // most records kept; negative keeps all
    // Folding state: the last message written and how often it came again.
    str last_text;
    str last_extra;
    int32_t repeat_count = 0;
    int32_t last_level = 0;
    int32_t last_facility = 0;
    int32_t last_domain = 0;
};

class debug_mutex;
class condition;

// No log accepts anything while this is off. Off at load; start-up turns it
// on before loading the settings.
extern std::atomic<bool> logging_active;
extern log_state& global_log;
extern debug_mutex& log_mutex;
// Counts domain states, so that the domain check costs nothing while no
// domain logs.
extern std::atomic<int32_t> domain_log_count;

// Checks, before any formatting; no lock, no allocation.
inline bool is_log_enabled(int facility, int level)
{
    if (!logging_active.load(std::memory_order_relaxed))
        return false;
    if (global_log.stopped.load(std::memory_order_relaxed))
        return false;
    if (facility == fac_packets)
        return true;
    if (static_cast<unsigned>(facility) >= static_cast<unsigned>(log_facility_count))
        return false;
    return global_log.levels[facility].load(std::memory_order_relaxed) >= level;
}

bool is_domain_log_enabled_slow(int facility, int level, int domain_id);

inline bool is_domain_log_enabled(int facility, int level, int domain_id)
{
    if (!logging_active.load(std::memory_order_relaxed))
        return false;
    if (domain_log_count.load(std::memory_order_relaxed) == 0)
        return false;
    return is_domain_log_enabled_slow(facility, level, domain_id);
}

// The global level of a facility; 0 for an index outside 0..23.
int get_log_level(int facility);
// The higher of the global and the domain's level (the domain state is not
// created); 0 for an index outside 0..23.
int effective_log_level(int facility, int domain_id);
// "GENERAL" for an index outside 0..23; the empty text for 23.
str log_facility_name(int index);

// Fold or store a message. Texts and extras that carry credentials or key
// material (Authorization headers, SDP crypto keys) are stored with those
// values hidden.
void log_add_message_global(int facility, int level, int domain_id, const str& text, const str& extra);
void log_add_message_domain(int facility, int level, int domain_id, const str& text, const str& extra);
// Store one record; the caller holds log_mutex. Note the level comes first.
void write_log_global(int level, int facility, int domain_id, const str& text, const str& extra);
void write_log_domain(int level, int facility, int domain_id, const str& text, const str& extra);

// "[level] YYYYMMDDhhmmss: text", then a line feed and the extra when there
// is one.
str format_log_line(int level, const str& text, const str& extra, const struct tm& local);
// The same line appended to line, in one buffer sized for it up front.
void append_log_line(str& line, int level, const str& text, const str& extra, const struct tm& local);
// The text under which a SIP packet is logged: a NOTIFY of a refer event
// loses its sipfrag body when flag is set.
str shorten_refer_notify_for_log(bool flag, const str& packet);
// The text with the values of Authorization and Proxy-Authorization header
// lines and of SDP crypto keys replaced by "[hidden]"; the text itself when
// it carries none.
str hide_log_secrets(const str& text);

// Configuration; the level, length, duration and console setters take no
// lock.
void set_log_level(int facility, const str& text);
// A domain's level; a facility outside 0..22 is ignored.
void set_domain_log_level(int domain_id, int facility, const str& text);
void set_log_length(int length);
void set_domain_log_length(int domain_id, int length);
// "" or "never": no deadline; otherwise the log runs for that many seconds
// from now. A configured duration also runs anew after a restart: the log
// is never left stopped by the start-up itself.
void set_log_duration(const str& seconds);
void set_domain_log_duration(int domain_id, const str& seconds);
// The log file name; a "$" in it stands for the date. A name that is not
// confined to the working directory (absolute, "..", NUL) is refused with a
// log line and no file is written. Must be called without log_mutex.
void set_log_file(const str& pattern);
void set_log_console(bool on);
// With batching on, the calling thread's console lines wait in one block
// until log_flush_console, which the main loop calls before each wait, so
// that the lines of a pass cost one write. A line of another thread writes
// what waits first; a fatal signal and std::exit write it too. Off writes
// what waits.
void set_log_console_batching(bool on);
void log_flush_console();
void clear_log();
void clear_domain_log(int domain_id);
void log_delete_domain(int domain_id);

// Readers: the caller takes log_mutex to walk records.
log_state& global_log_state();
log_state& domain_log_state(int domain_id);   // created when missing
int log_entries_size();                        // caller holds log_mutex

// For the writer thread (log_writer.cpp).
extern std::deque<log_entry>& log_writer_queue;
extern condition& log_writer_wakeup;
extern str& log_file_pattern;
extern std::atomic<bool> log_console;

// Tests: the clock that stamps records; nullptr restores time_ms::now.
using log_clock_fn = time_ms (*)();
void set_log_clock(log_clock_fn clock);

// Log to the global log, formatting only when the facility and level pass.
#define PBX_LOG(facility, level, ...)                                                   \
    do {                                                                                \
        if (is_log_enabled((facility), (level)))                                        \
            log_add_message_global((facility), (level), 0, format(__VA_ARGS__), str()); \
    } while (0)

// Log a message that concerns a domain to the global log and to the
// domain's log, each after its own check; the text is formatted once.
#define PBX_LOG_DOMAIN(facility, level, domain, ...)                                        \
    do {                                                                                    \
        const int pbx_log_d_ = (domain);                                                    \
        const bool pbx_log_g_ = is_log_enabled((facility), (level));                        \
        const bool pbx_log_l_ = pbx_log_d_ > 0 && is_domain_log_enabled((facility), (level), pbx_log_d_); \
        if (pbx_log_g_ || pbx_log_l_) {                                                     \
            const str pbx_log_t_ = format(__VA_ARGS__);                                     \
            if (pbx_log_g_)                                                                 \
                log_add_message_global((facility), (level), pbx_log_d_, pbx_log_t_, str()); \
            if (pbx_log_l_)                                                                 \
                log_add_message_domain((facility), (level), pbx_log_d_, pbx_log_t_, str()); \
        }                                                                                   \
    } while (0)
