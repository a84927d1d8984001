// Uploaded audio files through every whole-file WAV helper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/wav_format.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    str file(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    bool playable = is_playable_wav(file);
    is_pcm_wav(file);
    is_ulaw_wav(file);
    is_stereo_pcm_wav(file);
    int seconds = wav_duration_seconds(file);
    if (seconds < 0 || int64_t(seconds) * 1625 > int64_t(size))
        abort();
    str resampled = resample_wav_to_8khz(file);
    // What the resampler writes, every check must accept.
    if (!resampled.is_empty() && (!is_pcm_wav(resampled) || resampled.length() > int(size) + 44))
        abort();
    parsed_wav wav = parse_wav(file);
    if (wav.data.length() > int(size))
        abort();
    decoded_wav decoded = decode_wav_to_linear(file, 96000);
    if (decoded.samples.length() > 96000)
        abort();
    (void)playable;
    return 0;
}
