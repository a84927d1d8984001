#include "media/quality/tone_detector.h"

#include "core/format.h"
#include "core/log.h"
#include "system/settings_table.h"
#include "system/srv_registry.h"

int32_t tone_gain_copy = 0;

namespace {

// 2 cos(2 pi f / 8000) in Q15 for 350, 400, 425, 440, 450, 480 and 620 Hz.
constexpr int64_t tone_coefficients[tone_filter_count] = {63075, 62328, 61919, 61662, 61485, 60934, 57918};

// The filters keep 32-bit state; products are formed in 64 bits so that
// loud input cannot overflow them, and the result is cut back to 32 bits
// explicitly (two's complement wrap, never undefined behaviour).
int32_t to_int32(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

void tone_detector::reset()
{
    count = 0;
    run = 0;
    changes = 0;
    last = 'n';
    detected = false;
    threshold = 50;
    max_changes = 5;
    for (int32_t& e : energy)
        e = 0;
}

void tone_filter_block(tone_detector& d)
{
    for (int k = 0; k < tone_filter_count; k++) {
        const int64_t coef = tone_coefficients[k];
        int32_t s1 = 0;
        int32_t s2 = 0;
        for (int i = 0; i < tone_block_samples; i++) {
            const int32_t next = to_int32(((coef * (s1 >> 8)) >> 7) + d.samples[i] - s2);
            s2 = s1;
            s1 = next;
        }
        const int64_t a = s1 >> 8;
        const int64_t b = s2 >> 8;
        const int64_t ab = to_int32((a * b) >> 15);
        // Each term is truncated to 32 bits; their sum is taken in 64 bits
        // and truncated once more.
        const int64_t sum = int64_t(to_int32((a * a) >> 15)) + to_int32((b * b) >> 15) - to_int32((ab * coef) >> 15);
        d.energy[k] = to_int32(sum);
    }
}

char classify_tone_block(tone_detector& d)
{
    tone_filter_block(d);
    int32_t max = 0;
    for (int32_t e : d.energy)
        if (e > max)
            max = e;
    if (is_log_enabled(fac_media, 9)) {
        char digits[tone_filter_count + 1];
        for (int k = 0; k < tone_filter_count; k++) {
            const int64_t e = d.energy[k];
            digits[k] = char('0' + (max > 0 && e >= 1 ? int(e * 9 / max) : 0));
        }
        digits[tone_filter_count] = 0;
        log_add_message_global(fac_media, 9, 0,
                               format("Media: Tone %s %d %d %d", format_arg_str(str(digits)), format_arg_int(max),
                                      format_arg_int(d.run), format_arg_int(d.changes)),
                               str());
    }
    if (max < d.threshold)
        return 's';
    int above = 0;
    int first = -1;
    int second = -1;
    for (int k = 0; k < tone_filter_count; k++) {
        if (d.energy[k] > max / 4) {
            above++;
            if (first < 0)
                first = k;
            else
                second = k;
        }
    }
    if (above == 1 && first <= 4)
        return char('0' + first);
    if (above == 2 && first == 5 && second == 6)
        return 'd';
    return 'n';
}

bool detect_constant_tone(tone_detector& d, const str& audio)
{
    if (d.detected)
        return true;
    if (tone_gain_copy == 0)
        tone_gain_copy = srv_registry_int(setting::tone_gain);
    const int64_t gain = tone_gain_copy;
    const int n = audio.length() / 2;
    for (int i = 0; i < n; i++) {
        const int16_t v = static_cast<int16_t>(uint16_t(audio.at(2 * i)) | uint16_t(audio.at(2 * i + 1)) << 8);
        d.samples[d.count] = to_int32(v * gain / 256);
        if (++d.count < tone_block_samples)
            continue;
        d.count = 0;
        const char c = classify_tone_block(d);
        if (c != 'n' && c == d.last) {
            d.run++;
            if (d.last != 's' && d.run > 37 && !d.detected) {
                PBX_LOG(fac_media, 8, "Media: Constant tone detected");
                d.detected = true;
            }
        } else if (c != 'n') {
            // A cadence step counts only after a run of 160 to 640 ms of
            // the other class; anything longer or shorter starts afresh.
            if (d.run < 2 || d.run > 8) {
                d.changes = 0;
            } else if (c != 's') {
                d.changes++;
                if (d.changes > d.max_changes)
                    d.detected = true;
            }
            d.run = 1;
        } else if (d.last == 'n') {
            d.run = 0;
            d.changes = 0;
        }
        d.last = c;
    }
    return d.detected;
}
