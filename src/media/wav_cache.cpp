#include "media/wav_cache.h"

#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "system/threads.h"

std::map<str, audio_cache_entry> wav_cache;

namespace {

time_ns expiry_after(int seconds)
{
    time_ns t = time_ns::now();
    t += int64_t(seconds) * 1000000000;
    return t;
}

}  // namespace

bool wav_cache_open_hit(const str& name)
{
    srv_run_mutex.must_own("wav_cache_open_hit", 1);
    auto it = wav_cache.find(name);
    if (it == wav_cache.end())
        return false;
    it->second.usage++;
    it->second.expiry = expiry_after(it->second.time_to_live);
    return true;
}

void wav_cache_insert(const str& name, const str& contents, bool long_cache)
{
    srv_run_mutex.must_own("wav_cache_insert", 1);
    audio_cache_entry& e = wav_cache[name];
    e.usage = 1;
    e.contents = contents;
    e.time_to_live = long_cache ? 3600 : 60;
    e.expiry = expiry_after(e.time_to_live);
}

void wav_cache_release(const str& name)
{
    srv_run_mutex.must_own("wav_cache_release", 1);
    auto it = wav_cache.find(name);
    if (it != wav_cache.end())
        it->second.usage--;
    else
        PBX_LOG(fac_media, 5, "Media: File %s not found in the cache for closing", format_arg_str(name));
    time_ns now = time_ns::now();
    std::vector<str> dropped;
    for (const auto& [entry_name, e] : wav_cache) {
        if (e.usage == 0 && (e.expiry.is_zero() || e.expiry < now)) {
            PBX_LOG(fac_media, 8, "Media: Dropping %s from cache", format_arg_str(entry_name));
            dropped.push_back(entry_name);
        }
    }
    for (const str& n : dropped)
        wav_cache.erase(n);
}

void wav_cache_forget(const str& name)
{
    srv_run_mutex.must_own("wav_cache_forget", 1);
    wav_cache.erase(name);
}

const audio_cache_entry* wav_cache_lookup(const str& name)
{
    auto it = wav_cache.find(name);
    return it == wav_cache.end() ? nullptr : &it->second;
}

str get_audio_stat()
{
    srv_run_mutex.lock("get_audio_stat", 1);
    str out = format("WAV cache: %d", format_arg_size(wav_cache.size()));
    srv_run_mutex.unlock("get_audio_stat", 2);
    return out;
}

str get_cache_filenames()
{
    srv_run_mutex.lock("get_cache_filenames", 1);
    time_ns now = time_ns::now();
    str out("[");
    bool first = true;
    for (const auto& [name, e] : wav_cache) {
        int64_t left_ns = e.expiry.is_zero() ? 0 : e.expiry.value - now.value;
        int64_t seconds = left_ns <= 0 ? 0 : (left_ns + 500000000) / 1000000000;
        if (!first)
            out.append_char(',');
        first = false;
        out.append(format("{\"name\":%j,\"usage\":%j,\"duration\":%j,\"size\":%j}", format_arg_str(name),
                          format_arg_int(e.usage), format_arg_int(int(seconds)), format_arg_int(e.contents.length())));
    }
    out.append_char(']');
    srv_run_mutex.unlock("get_cache_filenames", 2);
    return out;
}
