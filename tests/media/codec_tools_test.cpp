// The codecs against other implementations: our codec tool encodes sox tones
// and espeak-ng speech and sox or ffmpeg decode the result, and the other way
// round, each within a fixed signal-to-noise floor.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media_tools.h"
#include "support/missing_tool.h"

namespace {

// The best SNR in dB over delays of up to 400 samples either way and the
// best gain: codecs may delay and scale the signal.
double snr_whole_samples(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded)
{
    double best = -100;
    for (int lag = -400; lag <= 400; lag++) {
        double rd = 0, dd = 0, rr = 0;
        size_t n = 0;
        for (size_t i = 800; i + 800 < reference.size(); i++) {
            long j = long(i) + lag;
            if (j < 0 || size_t(j) >= decoded.size())
                continue;
            rd += double(reference[i]) * decoded[size_t(j)];
            dd += double(decoded[size_t(j)]) * decoded[size_t(j)];
            rr += double(reference[i]) * reference[i];
            n++;
        }
        if (n < 1000 || dd <= 0 || rr <= 0)
            continue;
        double g = rd / dd;
        double noise = rr - 2 * g * rd + g * g * dd;
        double snr = 10 * std::log10(rr / (noise > 1e-9 ? noise : 1e-9));
        best = std::max(best, snr);
    }
    return best;
}

// G.722 at 8000 Hz delays by half a sample (it folds two 16000 Hz outputs
// into one), so the reference is also tried shifted by half a sample.
double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded)
{
    std::vector<int16_t> half(reference.size());
    for (size_t i = 0; i + 1 < reference.size(); i++)
        half[i] = int16_t((int(reference[i]) + reference[i + 1]) / 2);
    return std::max(snr_whole_samples(reference, decoded), snr_whole_samples(half, decoded));
}

// The level of the decoded signal against the reference, in dB: a codec
// and its peer must agree on the scale of the samples, which the SNR above
// leaves out.
double level_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded)
{
    auto energy = [](const std::vector<int16_t>& v) {
        double sum = 0;
        for (size_t i = 800; i + 800 < v.size(); i++)
            sum += double(v[i]) * v[i];
        return sum / double(v.size() > 1600 ? v.size() - 1600 : 1);
    };
    double r = energy(reference), d = energy(decoded);
    return r > 0 && d > 0 ? 10 * std::log10(d / r) : -100;
}

std::string sh(const std::string& command)
{
    int status = 0;
    std::string out = run_command(command + " 2>&1", status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

const std::string tool = PBX_MEDIA_CODEC;
const std::string raw_format = "-t raw -r 8000 -c 1 -b 16 -e signed-integer";
const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -y";

struct signal_case {
    const char* name;
    std::string path;
};

std::vector<signal_case> signals()
{
    std::string tones = temp_file("tones.raw"), speech = temp_file("speech.raw"), wav = temp_file("speech.wav");
    // -R: sox dithers with a fixed seed, so every run codes the same
    // samples and a figure near its floor cannot come and go by chance.
    sh("sox -R -n " + raw_format + " " + tones + " synth 1.5 sine 440 synth 1.5 sine mix 1000 gain -9");
    sh("espeak-ng -v en -s 150 -w " + wav + " 'The quick brown fox jumps over the lazy dog, twice.'");
    sh("sox -R " + wav + " " + raw_format + " " + speech);
    return {{"tones", tones}, {"speech", speech}};
}

struct codec_case {
    const char* rtpmap;
    // Decoding our payload with the other tool, and encoding with it.
    std::string decode_other;  // {in} and {out}
    std::string encode_other;
    double floor_tones;
    double floor_speech;
};

std::string fill(std::string templ, const std::string& in, const std::string& out)
{
    for (auto [key, value] : {std::pair<std::string, std::string>{"{in}", in}, {"{out}", out}}) {
        size_t at;
        while ((at = templ.find(key)) != std::string::npos)
            templ.replace(at, key.size(), value);
    }
    return templ;
}

bool have_all_tools() { return have_tool("sox") && have_tool("ffmpeg") && have_tool("espeak-ng"); }

}  // namespace

TEST(codec_tools, ours_against_sox_and_ffmpeg_both_ways)
{
    if (!have_all_tools())
        SKIP_FOR_MISSING_TOOL() << "sox, ffmpeg or espeak-ng is not installed (make setup)";
    const std::string pcm_in = " -f s16le -ar 8000 -ac 1 -i {in}";
    const std::string pcm_out = " -f s16le -ar 8000 -ac 1 {out}";
    std::vector<codec_case> cases = {
        {"PCMU/8000", "sox -t ul -r 8000 -c 1 {in} " + raw_format + " {out}",
         "sox " + raw_format + " {in} -t ul {out}", 30, 25},
        {"PCMA/8000", "sox -t al -r 8000 -c 1 {in} " + raw_format + " {out}",
         "sox " + raw_format + " {in} -t al {out}", 28, 23},
        {"G722/8000", ffmpeg + " -f g722 -i {in}" + pcm_out, ffmpeg + pcm_in + " -ar 16000 -c:a g722 -f g722 {out}", 15,
         10},
        {"G726-32/8000", ffmpeg + " -f g726le -code_size 4 -ar 8000 -i {in}" + pcm_out,
         ffmpeg + pcm_in + " -c:a g726le -code_size 4 -f g726le {out}", 18, 12},
        {"GSM/8000", ffmpeg + " -f gsm -i {in}" + pcm_out, ffmpeg + pcm_in + " -c:a libgsm -f gsm {out}", 3, 3},
    };
    for (const signal_case& s : signals()) {
        std::vector<int16_t> reference = read_raw(s.path);
        ASSERT_GT(reference.size(), 8000u);
        for (const codec_case& c : cases) {
            SCOPED_TRACE(std::string(c.rtpmap) + " " + s.name);
            std::string ours = temp_file("ours.bin"), theirs = temp_file("theirs.bin");
            std::string decoded = temp_file("decoded.raw");
            double floor = std::string(s.name) == "tones" ? c.floor_tones : c.floor_speech;
            // Ours encodes, the other tool decodes.
            sh(tool + " encode " + c.rtpmap + " " + s.path + " " + ours);
            sh(fill(c.decode_other, ours, decoded));
            double forward = snr_db(reference, read_raw(decoded));
            double forward_level = level_db(reference, read_raw(decoded));
            // The other tool encodes, ours decodes.
            sh(fill(c.encode_other, s.path, theirs));
            sh(tool + " decode " + c.rtpmap + " " + theirs + " " + decoded);
            double backward = snr_db(reference, read_raw(decoded));
            double backward_level = level_db(reference, read_raw(decoded));
            std::printf("%-13s %-6s ours->other %5.1f dB (level %+.1f dB), other->ours %5.1f dB (level %+.1f dB) "
                        "(floor %.0f)\n",
                        c.rtpmap, s.name, forward, forward_level, backward, backward_level, floor);
            EXPECT_GE(forward, floor);
            EXPECT_GE(backward, floor);
            // Heard at the level it was sent, both ways (within 1.5 dB).
            EXPECT_NEAR(forward_level, 0, 1.5);
            EXPECT_NEAR(backward_level, 0, 1.5);
        }
    }
}

TEST(codec_tools, wav49_gsm_from_ffmpeg)
{
    if (!have_all_tools())
        SKIP_FOR_MISSING_TOOL() << "sox, ffmpeg or espeak-ng is not installed (make setup)";
    for (const signal_case& s : signals()) {
        std::string wav = temp_file("gsm_ms.wav"), blocks = temp_file("gsm_ms.bin"), decoded = temp_file("dec.raw");
        sh(ffmpeg + " -f s16le -ar 8000 -ac 1 -i " + s.path + " -c:a libgsm_ms " + wav);
        // The data chunk of the WAV file holds the 65-byte blocks.
        std::string file = read_bytes(wav);
        size_t data = file.find("data");
        ASSERT_NE(data, std::string::npos);
        write_bytes(blocks, file.substr(data + 8));
        sh(tool + " decode-wav49 " + blocks + " " + decoded);
        double snr = snr_db(read_raw(s.path), read_raw(decoded));
        std::printf("GSM WAV49     %-6s other->ours %5.1f dB (floor 3)\n", s.name, snr);
        EXPECT_GE(snr, 3.0);
    }
}
