// A peer's description of any form drives the description a port answers
// with: its payload types and directions are taken as the user agent takes
// them, the port's codecs are chosen and its audio section written, and the
// printed answer must read back with one direction per audio section and
// one rtpmap line per announced format (none when no codec is in common).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/port_reinvite.h"
#include "media/port_sdp.h"
#include "app/event_hooks.h"

static const event_hooks_installer fuzz_hooks_installed;

namespace {

void map_payloads(call_port& port)
{
    port.remote_payloads.clear();
    for (const sdp_media& m : port.remote_sdp.media) {
        if (m.media_type != "audio")
            continue;
        for (const str& f : m.formats) {
            const int pt = f.is_integer() ? f.to_int() : -1;
            if (pt >= 0 && pt <= 95 && default_codec_of_pt(pt) > 0)
                port.remote_payloads.set(pt, default_codec_of_pt(pt));
        }
        for (const str& value : m.attributes(str("rtpmap"))) {
            const str pt = value.field(0, ' ');
            const str name = value.field(1, ' ');
            if (!pt.is_integer() || name.is_empty() || name.length() > 64)
                continue;
            const int codec = get_codec_id(name);
            if (port.remote_payloads.pt_of(codec) < 0)
                port.remote_payloads.set(pt.to_int(), codec);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    init_codec_table();
    static call_port port;
    port.index = 1;
    port.remote_sdp = sdp_record(str(reinterpret_cast<const unsigned char*>(data), static_cast<int>(size)));
    port.offer_state = 1;
    port.codec_preference = {codec_opus, codec_g722, codec_pcmu, codec_pcma, codec_g729, codec_telephone_event};
    map_payloads(port);
    update_available_codecs(port);
    port.local_sdp = sdp_record();
    sdp_media audio;
    audio.media_type = str("audio");
    audio.port = str("{x-pre-lport}");
    audio.protocol = str("RTP/AVP");
    port.local_sdp.media.push_back(audio);
    write_port_sdp(port);
    const sdp_record back(port.local_sdp.print(false));
    if (back.media.size() != 1)
        abort();
    const sdp_media& m = back.media[0];
    if (m.direction.is_empty())
        abort();
    // With no codec in common the section keeps the one format a media
    // line needs and names no codec for it.
    const size_t announced = port.offer_codecs.empty() ? 0 : m.formats.size();
    if (m.attributes(str("rtpmap")).size() != announced || (announced == 0 && m.formats.size() != 1))
        abort();
    for (const str& line : m.lines)
        if (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive")
            abort();
    return 0;
}
