// WAV cache hits per second: a port's play command queues a read-open of a
// prompt that is cached and a read-close when it ends; fd_audio_prepare
// serves both from memory in one pass. Also the 10 ms read of a loaded
// player, which every playing port does per tick.
#include <benchmark/benchmark.h>

#include <cstring>

#include "media/audio_player.h"
#include "media/media_file.h"
#include "media/wav_cache.h"
#include "system/threads.h"

namespace {

str prompt_file()
{
    str data;
    unsigned char* p = data.writable(16000 * 5);
    std::memset(p, 0x11, 16000 * 5);
    return make_wav_file(wav_codec::linear, data);
}

void wav_cache_hit(benchmark::State& state)
{
    srv_run_mutex.lock("wav_cache_hit", 1);
    wav_cache.clear();
    // A cache of a few hundred prompts, as a system with several languages has.
    str contents = prompt_file();
    for (int i = 0; i < 400; i++)
        wav_cache_insert(str("audio_en/prompt") + str(i, 0) + str(".wav"), contents, true);
    const str name("audio_en/prompt200.wav");
    for (auto _ : state) {
        read_open(name, false);
        read_close(name);
        fd_audio_prepare();
    }
    state.SetItemsProcessed(state.iterations());
    wav_cache.clear();
    srv_run_mutex.unlock("wav_cache_hit", 2);
}
BENCHMARK(wav_cache_hit);

void player_read_10ms(benchmark::State& state)
{
    srv_run_mutex.lock("player_read_10ms", 1);
    wav_cache.clear();
    wav_cache_insert(str("moh.wav"), prompt_file(), true);
    audio_player p;
    p.open(str("moh.wav"), false);
    for (auto _ : state) {
        str got = p.read(160);
        if (got.is_empty())
            p.rewind();
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(state.iterations());
    p.close();
    media_file_queue.clear();
    wav_cache.clear();
    srv_run_mutex.unlock("player_read_10ms", 2);
}
BENCHMARK(player_read_10ms);

}  // namespace
