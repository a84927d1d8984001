#pragma once
// Helpers for the tests of the media file thread and what sits on it: a
// scratch working directory per test, the real media file thread (started
// once per process), a driver that plays the RTP thread's part, and the
// file-written events taken from the event queue.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/str.h"
#include "core/tlv_message.h"
#include "media/media_file.h"
#include "media/wav_cache.h"
#include "system/bridge/srv_catalogue.h"
#include "support/control_standin.h"
#include "system/threads.h"
#include "support/std_text.h"

// Every test runs in a fresh folder, so that file names stay relative.
class scratch_folder {
public:
    scratch_folder()
    {
        char here[4096];
        if (getcwd(here, sizeof here))
            previous = here;
        char pattern[] = "/tmp/pbx_media_XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
        if (chdir(path.c_str()) != 0)
            path.clear();
    }
    ~scratch_folder()
    {
        if (!previous.empty() && chdir(previous.c_str()) != 0)
            return;
        if (!path.empty())
            std::system(("rm -rf '" + path + "'").c_str());
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    std::string path;
    std::string previous;
};

inline void start_media_file_thread_once()
{
    static bool started = [] {
        std::thread(run_media_file_thread).detach();
        return true;
    }();
    (void)started;
}

// One pass of the RTP loop's file step.
inline void media_pass()
{
    srv_run_mutex.lock("media_pass", 1);
    fd_audio_prepare();
    srv_run_mutex.unlock("media_pass", 2);
}

// Runs passes until the queue is empty (generous limit for loaded hosts).
inline bool drive_media_queue(int limit_ms = 120000)
{
    start_media_file_thread_once();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        media_pass();
        srv_run_mutex.lock("drive_media_queue", 1);
        bool empty = media_file_queue.empty();
        srv_run_mutex.unlock("drive_media_queue", 2);
        if (empty)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Queues under the lock, as the server threads do.
template <typename fn>
void with_srv_lock(fn&& f)
{
    srv_run_mutex.lock("with_srv_lock", 1);
    f();
    srv_run_mutex.unlock("with_srv_lock", 2);
}

struct written_event {
    std::string port, text, name, failed;
};

// Takes the file-written events off the event queue, leaving the others.
inline std::vector<written_event> take_written_events()
{
    std::vector<written_event> out;
    event_queue.mutex.lock("take_written_events", 1);
    for (auto it = event_queue.events.begin(); it != event_queue.events.end();) {
        str rest = *it;
        int tag = 0;
        str value;
        bool taken = false;
        while (tlv_decode_next(rest, tag, value)) {
            if (tag != evt_file_written)
                continue;
            auto text = [&](int t) {
                str v = tlv_element(value, t);
                return std::string(v.data(), size_t(v.length()));
            };
            out.push_back(written_event{text(43), text(73), text(53), text(16)});
            taken = true;
        }
        it = taken ? event_queue.events.erase(it) : std::next(it);
    }
    event_queue.mutex.unlock("take_written_events", 2);
    return out;
}

inline std::string read_whole(const std::string& name)
{
    std::string out;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f)
        return out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    std::fclose(f);
    return out;
}

inline void write_whole(const std::string& name, const std::string& data)
{
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

inline bool exists(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

inline uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (at + size_t(i) < s.size() ? uint8_t(s[at + size_t(i)]) : 0);
    return v;
}

inline str to_str(const std::string& s) { return str(s.data(), int(s.size())); }
