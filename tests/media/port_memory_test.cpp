// Memory of a call port: the codec states of its three contexts are made
// for the codecs a call really uses, so a port that carries G.711 (or no
// media at all) holds none of them. All 1024 ports are built at start, so
// this is what the program holds before its first call.
#include <gtest/gtest.h>

#include <vector>

#include "media/call_port.h"
#include "media/codec_table.h"
#include "media/codecs/codec_context.h"

namespace {

str silence(int samples)
{
    return str(std::vector<unsigned char>(size_t(samples) * 2, 0).data(), samples * 2);
}

size_t port_state_bytes(const call_port& port)
{
    return port.decode_codec.state_bytes() + port.relay_codec.state_bytes() + port.codec.state_bytes();
}

struct codec_case {
    int codec;
    const char* name;
    size_t states;   // bytes made by one decode and one encode
};

const codec_case codec_cases[] = {
    {codec_pcmu, "PCMU", 0},
    {codec_pcma, "PCMA", 0},
    {codec_l16, "L16", 0},
    {codec_g722, "G.722", sizeof(g722_state)},
    {codec_g726_32, "G.726-32", 2 * sizeof(g726_state)},
    {codec_g729, "G.729", 2 * sizeof(g729a_state)},
};

}  // namespace

TEST(port_memory, a_port_is_small_and_holds_no_codec_state_before_use)
{
    // With the codec states built into every port one took 49.5 KB; the
    // rest is mostly the four kept SIP messages and the two SRTP contexts.
    EXPECT_LE(sizeof(call_port), size_t(28 * 1024)) << "sizeof(call_port) = " << sizeof(call_port);
    std::vector<call_port> ports(4);
    for (const call_port& port : ports)
        EXPECT_EQ(port_state_bytes(port), 0u);
}

TEST(port_memory, only_the_codec_a_stream_uses_gets_its_state)
{
    for (const codec_case& c : codec_cases) {
        codec_context context;
        const str payload = encode_audio(context, c.codec, silence(160));
        decode_audio(context, c.codec, payload, true);
        EXPECT_EQ(context.state_bytes(), c.states) << c.name;
        // Starting over gives the G.729A memory back; G.726 and G.722 keep
        // their states, as a stream of theirs carries on.
        context.reset();
        EXPECT_EQ(context.state_bytes(), c.codec == codec_g729 ? 0u : c.states) << c.name;
    }
}

TEST(port_memory, a_state_made_late_codes_like_one_made_up_front)
{
    // Two contexts, one used for PCMU first: the G.729 frames of both agree.
    codec_context fresh, used;
    encode_audio(used, codec_pcmu, silence(160));
    std::vector<int16_t> ramp(160);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = int16_t(int(i) * 97 - 7000);
    const str samples(reinterpret_cast<const unsigned char*>(ramp.data()), 320);
    for (int n = 0; n < 5; n++)
        EXPECT_EQ(encode_audio(fresh, codec_g729, samples), encode_audio(used, codec_g729, samples)) << n;
}
