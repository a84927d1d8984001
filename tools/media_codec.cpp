// Encodes and decodes audio files with the system's codecs, for checks
// against other tools:
//
//   media_codec encode <rtpmap name> <in.raw> <out>
//   media_codec decode <rtpmap name> <in> <out.raw>
//   media_codec decode-wav49 <in.gsm49> <out.raw>
//
// Raw audio is 16-bit little-endian mono at 8000 Hz. Encoding takes 20 ms
// at a time; decoding takes one frame's worth of payload at a time.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "media/codec_table.h"
#include "media/codecs/codec_context.h"
#include "app/event_hooks.h"

namespace {

int payload_bytes_per_call(int codec)
{
    switch (codec) {
    case codec_gsm:
        return 33;
    case codec_g726_32:
    case codec_aal2_g726_32:
        return 80;
    case codec_l16:
    case codec_l16l:
    case codec_l16b:
        return 320;
    default:
        return 160;
    }
}

int usage()
{
    std::fprintf(stderr, "usage: media_codec encode|decode <rtpmap name> <in> <out>\n"
                         "       media_codec decode-wav49 <in> <out>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    install_event_hooks();
    if (argc < 4)
        return usage();
    init_codec_table();
    std::string mode = argv[1];
    bool wav49 = mode == "decode-wav49";
    if (!wav49 && argc < 5)
        return usage();
    int codec = wav49 ? int(codec_gsm) : get_codec_id(str(argv[2]));
    const char* in_path = wav49 ? argv[2] : argv[3];
    const char* out_path = wav49 ? argv[3] : argv[4];
    std::ifstream in(in_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "media_codec: cannot read %s\n", in_path);
        return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(out_path, std::ios::binary);
    codec_context context;
    int step = mode == "encode" ? 320 : wav49 ? 65 : payload_bytes_per_call(codec);
    for (size_t at = 0; at + size_t(step) <= data.size(); at += size_t(step)) {
        str chunk(data.data() + at, step);
        str result = mode == "encode" ? encode_audio(context, codec, chunk) : decode_audio(context, codec, chunk, true);
        out.write(result.data(), result.length());
    }
    return out ? 0 : 1;
}
