// Cached audio files, as uploads may hold them, through the player's chunk
// walk and decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/audio_player.h"
#include "media/media_file.h"
#include "media/wav_cache.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    str file(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    wav_cache_insert(str("f.wav"), file, false);
    {
        audio_player p;
        p.open(str("f.wav"), false);
        // Enough requests to pass the end of any input of this size.
        for (int i = 0; i < 2000; i++) {
            str got = p.read(160);
            if (got.is_empty())
                break;
            if (got.length() != 160)
                abort();
        }
        p.skip_ms(1000);
        p.set_speed(-3);
        for (int i = 0; i < 100 && !p.read(160).is_empty(); i++) {
        }
        if (p.position < 0 || p.position_ms() < 0 || p.length_ms() < 0)
            abort();
    }
    wav_cache.clear();
    media_file_queue.clear();
    return 0;
}
