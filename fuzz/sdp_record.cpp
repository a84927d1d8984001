// Parses arbitrary text as an SDP description, prints it both ways and parses
// the print again: the media sections survive the round trip in number and
// in their kept lines, and lookups stay inside the input. (Session fields
// need not: an empty origin word shifts the words after it.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/sdp.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    str text(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size));
    sdp_record record(text);
    str keyed = record.print(true);
    str plain = record.print(false);
    if (plain.length() > keyed.length())
        abort();
    record.audio_direction();
    record.is_empty();
    record.attribute(str("group"));
    for (const sdp_media& m : record.media) {
        m.has_port();
        m.attributes(str("crypto"));
        if (m.attribute(str("rtpmap")).length() > text.length())
            abort();
    }
    sdp_record again(keyed);
    if (again.media.size() != record.media.size())
        abort();
    for (size_t i = 0; i < record.media.size(); i++)
        if (again.media[i].lines.size() != record.media[i].lines.size())
            abort();
    return 0;
}
