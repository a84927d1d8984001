// Each source has a bucket of tokens that fills at the rate up to twice
// the rate; a new dialog takes one. A dropped one takes one too, down to
// minus the bucket's size, so a source that keeps sending faster than the
// rate gets nothing through until it has been slower for a while: the
// bound stops a flood rather than thinning it. The message is read as raw
// bytes (first line, then header names up to the blank line) without
// building texts: every request from outside passes here.
#include "net/dialog_flood.h"

#include <cstring>
#include <map>

#include "core/format.h"
#include "core/log.h"
#include "system/registry.h"
#include "system/settings_table.h"

int64_t dropped_new_dialogs = 0;

namespace {

constexpr int recent_call_ids = 4;

struct dialog_source {
    double tokens = 0;
    time_ns refilled;
    uint64_t recent[recent_call_ids] = {};
    int next = 0;
    bool dropping = false;
};

std::map<str, dialog_source> sources;

enum class dialog_method { none, invite, subscribe, register_ };

bool begins_with(const char* p, int n, const char* word)
{
    const int length = int(std::strlen(word));
    return n >= length && std::memcmp(p, word, size_t(length)) == 0;
}

dialog_method method_of(const char* p, int n)
{
    if (begins_with(p, n, "INVITE "))
        return dialog_method::invite;
    if (begins_with(p, n, "SUBSCRIBE "))
        return dialog_method::subscribe;
    if (begins_with(p, n, "REGISTER "))
        return dialog_method::register_;
    return dialog_method::none;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool name_is(const char* name, int length, const char* wanted)
{
    const int n = int(std::strlen(wanted));
    if (length != n)
        return false;
    for (int i = 0; i < n; i++)
        if (lower(name[i]) != wanted[i])
            return false;
    return true;
}

// Whether the To value carries a tag parameter: after the URI (past ">"
// when the URI is in brackets, else past the first ";").
bool has_tag(const char* value, int length)
{
    int i = 0;
    const void* open = std::memchr(value, '<', size_t(length));
    if (open) {
        const void* close = std::memchr(open, '>', size_t(value + length - static_cast<const char*>(open)));
        if (!close)
            return false;
        i = int(static_cast<const char*>(close) - value);
    }
    for (; i + 4 <= length; i++) {
        if (value[i] != ';')
            continue;
        int j = i + 1;
        while (j < length && is_blank(value[j]))
            j++;
        if (j + 4 <= length && lower(value[j]) == 't' && lower(value[j + 1]) == 'a' && lower(value[j + 2]) == 'g' &&
            (value[j + 3] == '=' || is_blank(value[j + 3])))
            return true;
    }
    return false;
}

uint64_t fnv1a(const char* p, int n)
{
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < n; i++) {
        h ^= uint8_t(p[i]);
        h *= 1099511628211ull;
    }
    // 0 marks an empty slot of the ring.
    return h == 0 ? 1 : h;
}

// The hash of the Call-ID of a request that opens a dialog, 0 when the
// request belongs to one (a To tag) or names no Call-ID.
uint64_t new_dialog_call_id(const char* p, int n, dialog_method method)
{
    uint64_t call_id = 0;
    bool tagged = false;
    int i = 0;
    while (i < n && p[i] != '\n')
        i++;
    i++;
    while (i < n) {
        int end = i;
        while (end < n && p[end] != '\n')
            end++;
        int line_end = end > i && p[end - 1] == '\r' ? end - 1 : end;
        if (line_end == i)
            break;  // the blank line: the body follows
        const void* colon = std::memchr(p + i, ':', size_t(line_end - i));
        if (colon) {
            int name_end = int(static_cast<const char*>(colon) - p);
            int value = name_end + 1;
            while (name_end > i && is_blank(p[name_end - 1]))
                name_end--;
            while (value < line_end && is_blank(p[value]))
                value++;
            int value_end = line_end;
            while (value_end > value && is_blank(p[value_end - 1]))
                value_end--;
            const char* name = p + i;
            const int name_length = name_end - i;
            if (name_is(name, name_length, "call-id") || name_is(name, name_length, "i"))
                call_id = fnv1a(p + value, value_end - value);
            else if (name_is(name, name_length, "to") || name_is(name, name_length, "t"))
                tagged = has_tag(p + value, value_end - value);
        }
        i = end + 1;
    }
    if (tagged && method != dialog_method::register_)
        return 0;
    return call_id;
}

str source_key(const ip_address& source)
{
    str key = source.ip;
    key.append_char(char(uint8_t(source.port >> 8)));
    key.append_char(char(uint8_t(source.port)));
    return key;
}

}  // namespace

bool new_dialog_allowed(const str& message, const ip_address& source, time_ns now)
{
    const char* p = message.data();
    const int n = message.length();
    const dialog_method method = method_of(p, n);
    if (method == dialog_method::none)
        return true;
    const int64_t rate = ctrl_read_registry(setting::sip_new_dialog_rate).to_int64();
    if (rate <= 0)
        return true;
    const uint64_t call_id = new_dialog_call_id(p, n, method);
    if (call_id == 0)
        return true;
    const double capacity = 2.0 * double(rate);
    const str key = source_key(source);
    auto found = sources.find(key);
    if (found == sources.end()) {
        if (int(sources.size()) >= dialog_flood_max_sources)
            sources.erase(sources.begin());
        found = sources.emplace(key, dialog_source()).first;
        found->second.tokens = capacity;
        found->second.refilled = now;
    }
    dialog_source& s = found->second;
    for (uint64_t seen : s.recent)
        if (seen == call_id)
            return true;
    const int64_t elapsed_ns = now.value > s.refilled.value ? int64_t(now.value - s.refilled.value) : 0;
    s.tokens += double(elapsed_ns) * double(rate) / 1e9;
    if (s.tokens > capacity)
        s.tokens = capacity;
    s.refilled = now;
    // A source that has been slow for long enough to fill its bucket
    // again starts afresh.
    if (s.dropping && s.tokens >= capacity)
        s.dropping = false;
    if (s.tokens >= 1 && !s.dropping) {
        s.tokens -= 1;
        s.recent[s.next] = call_id;
        s.next = (s.next + 1) % recent_call_ids;
        return true;
    }
    if (s.tokens > -capacity)
        s.tokens -= 1;
    dropped_new_dialogs++;
    if (!s.dropping) {
        s.dropping = true;
        PBX_LOG(fac_sip, 4, "SIP: %s opens new dialogs faster than %d a second; its new dialogs are dropped until it "
                            "slows down",
                format_arg_str(source.to_string()), format_arg_int64(rate));
    }
    return false;
}

int dialog_flood_sources()
{
    return int(sources.size());
}

void clear_dialog_flood_sources()
{
    sources.clear();
    dropped_new_dialogs = 0;
}
