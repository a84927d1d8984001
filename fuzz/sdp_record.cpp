// Parses arbitrary text as an SDP description, prints it both ways and parses
// the print again: from the second round on printing is a fixed point (a
// media-level b= line moves to the session level once), and lookups stay
// inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/sdp.h"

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
    str second = sdp_record(keyed).print(true);
    if (sdp_record(second).print(true) != second)
        abort();
    return 0;
}
