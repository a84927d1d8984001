#include "media/jitter_buffer.h"

#include <cstring>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "system/profiler.h"
#include "system/threads.h"

namespace {

bool is_decodable(int codec)
{
    switch (codec) {
    case codec_pcmu:
    case codec_pcma:
    case codec_gsm:
    case codec_g726_32:
    case codec_g722:
    case codec_g729:
    case codec_opus:
    case codec_l16:
    case codec_l16l:
    case codec_l16b:
        return true;
    default:
        return false;
    }
}

}  // namespace

void jitter_buffer::drop_stream()
{
    for (jitter_entry& e : jitter_entries)
        e.payload.clear();
    jitter_count = 0;
    played_count = 0;
}

void jitter_buffer::clear()
{
    drop_stream();
    event_tone_samples = 0;
    event_tone.reset();
    event_tone_key = -1;
    event_tone_timestamp = 0;
    event_tone_duration = 0;
    event_tone_ended = false;
}

bool jitter_buffer::was_played(int32_t seq) const
{
    for (int i = 0; i < played_count && i < capacity; i++)
        if (played_seqs[i] == seq)
            return true;
    return false;
}

void jitter_buffer::remember_played(int32_t seq)
{
    if (played_count >= capacity) {
        for (int i = 1; i < capacity; i++)
            played_seqs[i - 1] = played_seqs[i];
        played_count = capacity - 1;
    }
    played_seqs[played_count++] = seq;
}

void jitter_buffer::drop_first()
{
    for (uint32_t i = 1; i < jitter_count; i++)
        jitter_entries[i - 1] = jitter_entries[i];
    jitter_count--;
    jitter_entries[jitter_count].payload.clear();
}

void jitter_buffer::synthesise_event(const str& payload, uint32_t timestamp, str& out)
{
    // RFC 4733 section 2.3: event, E|R|volume, duration (big-endian, in
    // samples). Missing bytes read as 0, so a short payload gives no tone.
    unsigned char field[4] = {0, 0, 0, 0};
    std::memcpy(field, payload.bytes(), size_t(payload.length() < 4 ? payload.length() : 4));
    int32_t key = field[0];
    bool ended = (field[1] & 0x80) != 0;
    int32_t duration = int32_t(field[2]) << 8 | field[3];
    // All packets of one event carry its start as their timestamp, its
    // duration only grows and its end packets repeat the last one (sections
    // 2.5.1.2 and 2.5.1.4), so another timestamp, another key, a shorter
    // duration or a packet without the end bit after the end means a new
    // event, whose tone starts from zero.
    if (event_tone_key < 0 || timestamp != event_tone_timestamp || key != event_tone_key ||
        duration < event_tone_duration || (event_tone_ended && !ended)) {
        event_tone_samples = 0;
        event_tone.restart();
    }
    event_tone_key = key;
    event_tone_timestamp = timestamp;
    event_tone_duration = duration;
    event_tone_ended = ended;
    while (event_tone_samples < duration && out.length() <= max_tone_bytes) {
        out.append(event_tone.next_10ms(key));
        event_tone_samples += 80;
    }
}

str jitter_buffer::flush_jitter_buffer(codec_context& decode_codec, int32_t event_payload_type, int n)
{
    static int probe = register_probe_id("flush_jitter_buffer");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("flush_jitter_buffer", 1);
    str out;
    for (int i = 0; i < n && jitter_count > 0; i++) {
        jitter_entry& e = jitter_entries[0];
        if (is_decodable(e.codec)) {
            // A voice packet leaves the event as it is: some phones go on
            // sending voice between the packets of an event, and each of
            // those would otherwise give the event's whole tone again. The
            // next event is told by its own timestamp.
            out.append(decode_audio(decode_codec, e.codec, e.payload, true));
        } else if (event_payload_type >= 0 && e.codec == codec_telephone_event) {
            synthesise_event(e.payload, e.timestamp, out);
        }
        // Comfort noise and payload types without a codec give no audio.
        remember_played(e.seq);
        drop_first();
    }
    return out;
}

void jitter_buffer::run_through_jitter_buffer(codec_context& decode_codec, int32_t event_payload_type, int32_t seq,
                                              int codec, const str& payload, uint32_t timestamp, bool reset,
                                              str& audio, bool& gap)
{
    static int probe = register_probe_id("run_through_jitter_buffer");
    profiler_scope scope(&probe);
    srv_run_mutex.must_own("run_through_jitter_buffer", 1);
    if (reset)
        drop_stream();
    if (was_played(seq))
        return;
    for (uint32_t i = 0; i < jitter_count; i++)
        if (jitter_entries[i].seq == seq)
            return;

    if (jitter_count >= capacity) {
        // Full means a hole after entry 0 (play-out below empties every run
        // of successors). The oldest packet is played rather than dropped,
        // so one lost packet costs one packet of audio, not two; a packet
        // older than one already played came too late and would play out of
        // order, so it is dropped.
        bool stale = played_count > 0 && jitter_entries[0].seq <= played_seqs[played_count - 1];
        if (stale)
            drop_first();
        else
            audio.append(flush_jitter_buffer(decode_codec, event_payload_type, 1));
        gap = true;
    }

    // Entry 0 is never displaced: a packet older than the oldest buffered
    // one goes behind it.
    uint32_t at = jitter_count;
    for (uint32_t i = 1; i < jitter_count; i++)
        if (jitter_entries[i].seq > seq) {
            at = i;
            break;
        }
    for (uint32_t i = jitter_count; i > at; i--)
        jitter_entries[i] = jitter_entries[i - 1];
    jitter_entries[at].seq = seq;
    jitter_entries[at].codec = codec;
    jitter_entries[at].payload = payload;
    jitter_entries[at].timestamp = timestamp;
    jitter_count++;

    while (jitter_count >= 2 && int64_t(jitter_entries[0].seq) + 1 == jitter_entries[1].seq)
        audio.append(flush_jitter_buffer(decode_codec, event_payload_type, 1));
}
