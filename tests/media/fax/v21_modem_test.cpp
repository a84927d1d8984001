// The V.21 modem against itself and against spandsp's V.21 modem and HDLC
// framer, an independent implementation of the same line signal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "core/codec.h"
#include "media/fax/v21_modem.h"
#include "support/log_capture.h"

namespace {

str octets(std::initializer_list<int> values)
{
    str s;
    for (int v : values)
        s.append_char(char(v));
    return s;
}

std::string hex(const str& s)
{
    const str text = hex_encode(s, false);
    return std::string(text.data(), size_t(text.length()));
}

// The repair as plainly stated: every one-bit change in order, then every
// pair, each checked by running the check again.
bool naive_repair(str& frame)
{
    if (hdlc_fcs_good(frame))
        return true;
    const int bits = 8 * frame.length();
    for (int n = 0; n < bits; n++) {
        if (hdlc_fcs_good(hdlc_flip_bit(frame, n))) {
            frame = hdlc_flip_bit(frame, n);
            return true;
        }
    }
    for (int j = 0; j < bits; j++)
        for (int k = 0; k < bits; k++)
            if (k != j && hdlc_fcs_good(hdlc_flip_bit(hdlc_flip_bit(frame, j), k))) {
                frame = hdlc_flip_bit(hdlc_flip_bit(frame, j), k);
                return true;
            }
    return false;
}

void put_bits(v21_modem& modem, const std::string& bits)
{
    for (char c : bits)
        modem.hdlc_put_bit(c == '1');
}

std::string stuffed(const str& frame)
{
    const str bits = hdlc_stuffed_bits(frame);
    return std::string(bits.data(), size_t(bits.length()));
}

const std::string flag = "01111110";

// Runs the transmitter until its queue and the last symbol are out,
// feeding every sample to sink.
template <typename Sink>
void play_out(v21_modem& tx, Sink sink)
{
    while (!tx.tx_idle())
        sink(tx.next_sample());
    for (int i = 0; i < 200; i++)
        sink(tx.next_sample());
}

}  // namespace

TEST(v21_modem, tone_table_steps_and_symbol_lengths)
{
    EXPECT_EQ(v21_sine(0), 201);
    EXPECT_EQ(v21_sine(1u << 30), 32767);
    EXPECT_EQ(v21_sine(1u << 31), -201);
    EXPECT_EQ(v21_tone_step(1650), 885837004);
    EXPECT_EQ(v21_tone_step(2100), 1127428915);

    // "C" is 991 periods of the answer tone, then silence; "." 301 periods
    // of zeros before the next symbol.
    v21_modem m;
    m.reset();
    m.queue_answer_tone();
    int first = -1, last = -1;
    for (int i = 0; i < 30000; i++)
        if (m.next_sample() != 0) {
            if (first < 0)
                first = i;
            last = i;
        }
    const int length = last - first + 1;
    EXPECT_GE(length, 26426);
    EXPECT_LE(length, 26427);

    v21_modem q;
    q.reset();
    q.queue_silence();
    q.tx_queue.append_char('1');
    first = -1;
    for (int i = 0; i < 9000 && first < 0; i++)
        if (q.next_sample() != 0)
            first = i;
    // 26 samples of the empty first period, 301 periods of silence.
    EXPECT_NEAR(first, 26 + 301 * 80 / 3, 2);
}

TEST(v21_modem, a_frame_gets_its_check_and_its_line_signal)
{
    str frame = octets({0xFF, 0x13, 0x84});
    hdlc_append_fcs(frame);
    EXPECT_EQ(hex(frame), "ff1384ea7d");
    EXPECT_TRUE(hdlc_fcs_good(frame));

    v21_modem m;
    m.reset();
    m.send_frame(octets({0xFF, 0x13, 0x84}));
    const std::string queue(m.tx_queue.data(), size_t(m.tx_queue.length()));
    EXPECT_EQ(queue.size(), 421u);
    std::string flags;
    for (int i = 0; i < 44; i++)
        flags += flag;
    EXPECT_EQ(queue, flags + stuffed(frame) + flag + flag + flag + "00");
    EXPECT_EQ(stuffed(frame).size(), 43u);
}

TEST(v21_modem, repair_finds_the_first_one_or_two_bit_correction_in_bit_order)
{
    std::mt19937 random(7);
    for (int round = 0; round < 300; round++) {
        str frame;
        const int length = 3 + int(random() % 12);
        for (int i = 0; i < length; i++)
            frame.append_char(char(random()));
        hdlc_append_fcs(frame);
        str damaged = frame;
        const int flips = 1 + round % 3;
        for (int f = 0; f < flips; f++)
            damaged = hdlc_flip_bit(damaged, int(random() % unsigned(8 * damaged.length())));
        str fast = damaged, plain = damaged;
        const bool fast_ok = hdlc_repair(fast);
        const bool plain_ok = naive_repair(plain);
        ASSERT_EQ(fast_ok, plain_ok) << hex(damaged);
        ASSERT_EQ(hex(fast), hex(plain)) << hex(damaged);
        if (flips < 3) {
            EXPECT_TRUE(fast_ok) << hex(damaged);  // a double flip of one bit checks as it is
        }
    }
}

TEST(v21_modem, deframer_takes_frames_repairs_and_drops)
{
    start_log_capture();
    str good = octets({0xFF, 0x13, 0x84});
    hdlc_append_fcs(good);

    v21_modem m;
    m.reset();
    put_bits(m, flag + flag + stuffed(good) + flag);
    ASSERT_TRUE(m.has_frame());
    EXPECT_EQ(hex(m.take_frame()), "ff1384ea7d");
    EXPECT_FALSE(m.has_frame());
    EXPECT_TRUE(log_has("Received V.21 HDLC ff1384ea7d"));

    // One wrong bit in the check octets is repaired.
    put_bits(m, stuffed(hdlc_flip_bit(good, 35)) + flag);
    ASSERT_TRUE(m.has_frame());
    EXPECT_EQ(hex(m.take_frame()), "ff1384ea7d");

    // Three wrong bits: dropped with the mismatch line, unless some one- or
    // two-bit change happens to make the frame check.
    const str bad = hdlc_flip_bit(hdlc_flip_bit(hdlc_flip_bit(good, 9), 20), 33);
    str expected = bad;
    const bool repairable = naive_repair(expected);
    put_bits(m, stuffed(bad) + flag);
    EXPECT_EQ(m.has_frame(), repairable);
    if (!repairable) {
        EXPECT_TRUE(log_has("V.21 HDLC CRC mismatch " + hex(bad)));
    }
    m.take_frame();

    // A frame that does not start with FF is dropped even when it checks.
    str other = octets({0x03, 0x13, 0x84});
    hdlc_append_fcs(other);
    put_bits(m, stuffed(other) + flag);
    EXPECT_FALSE(m.has_frame());
    EXPECT_TRUE(log_has("V.21 HDLC CRC mismatch " + hex(other)));

    // An abort keeps the octets received so far; they fail at the next flag.
    put_bits(m, stuffed(octets({0xFF, 0x13})) + "11111110");
    EXPECT_EQ(hex(m.rx_frame), "ff13");
    put_bits(m, flag);
    EXPECT_TRUE(m.rx_frame.is_empty());
    EXPECT_FALSE(m.has_frame());

    // Octets without a flag stop growing the frame at the bound, and the
    // frame is dropped at the next flag.
    std::string noise;
    for (int i = 0; i < v21_max_frame + 50; i++)
        noise += "01010101";
    put_bits(m, noise);
    EXPECT_EQ(m.rx_frame.length(), v21_max_frame);
    put_bits(m, flag);
    EXPECT_FALSE(m.has_frame());
    EXPECT_TRUE(m.rx_frame.is_empty());
    stop_log_capture();
}

TEST(v21_modem, our_transmitter_reaches_our_receiver)
{
    v21_modem tx, rx;
    tx.reset();
    rx.reset();
    tx.send_frames(octets({0xFF, 0x03, 0x80}), octets({0xFF, 0x13, 0x84}));
    std::vector<std::string> frames;
    play_out(tx, [&](int16_t s) {
        rx.put_sample(s);
        if (rx.has_frame())
            frames.push_back(hex(rx.take_frame()));
    });
    str one = octets({0xFF, 0x03, 0x80}), two = octets({0xFF, 0x13, 0x84});
    hdlc_append_fcs(one);
    hdlc_append_fcs(two);
    EXPECT_EQ(frames, (std::vector<std::string>{hex(one), hex(two)}));
}

namespace {

struct spandsp_sink {
    std::vector<std::string> frames;
    static void frame(void* user, const uint8_t* pkt, int len, int ok)
    {
        if (len > 0 && ok)
            static_cast<spandsp_sink*>(user)->frames.emplace_back(reinterpret_cast<const char*>(pkt), size_t(len));
    }
};

}  // namespace

TEST(v21_modem, spandsp_receives_what_we_send)
{
    v21_modem tx;
    tx.reset();
    tx.send_frame(octets({0xFF, 0x13, 0x84}));
    tx.send_frames(octets({0xFF, 0x03, 0x40, 0x20, 0x20}), octets({0xFF, 0x13, 0x80, 0x00, 0xCE, 0xF4}));

    spandsp_sink sink;
    hdlc_rx_state_t* hdlc = hdlc_rx_init(nullptr, false, false, 5, spandsp_sink::frame, &sink);
    fsk_rx_state_t* fsk = fsk_rx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], FSK_FRAME_MODE_SYNC,
                                      reinterpret_cast<put_bit_func_t>(hdlc_rx_put_bit), hdlc);
    std::vector<int16_t> samples;
    play_out(tx, [&](int16_t s) { samples.push_back(s); });
    fsk_rx(fsk, samples.data(), int(samples.size()));
    fsk_rx_free(fsk);
    hdlc_rx_free(hdlc);
    // spandsp hands over the frames without their two check octets.
    const std::vector<std::string> expected = {"\xFF\x13\x84", std::string("\xFF\x03\x40\x20\x20", 5),
                                               std::string("\xFF\x13\x80\x00\xCE\xF4", 6)};
    EXPECT_EQ(sink.frames, expected);
}

namespace {

// spandsp's framer holds one frame at a time: the next goes in when it
// asks for more.
struct spandsp_source {
    hdlc_tx_state_t* hdlc = nullptr;
    std::vector<std::vector<uint8_t>> frames;
    size_t next = 0;
    static int bit(void* user) { return hdlc_tx_get_bit(static_cast<spandsp_source*>(user)->hdlc); }
    static void underflow(void* user)
    {
        auto* s = static_cast<spandsp_source*>(user);
        if (s->next < s->frames.size()) {
            hdlc_tx_frame(s->hdlc, s->frames[s->next].data(), s->frames[s->next].size());
            s->next++;
        }
    }
};

}  // namespace

TEST(v21_modem, we_receive_what_spandsp_sends)
{
    spandsp_source source;
    source.frames = {{0xFF, 0x03, 0x40, 0x31, 0x32, 0x33}, {0xFF, 0x13, 0x80, 0x00, 0xCE, 0xF4, 0x80}};
    source.hdlc = hdlc_tx_init(nullptr, false, 2, false, spandsp_source::underflow, &source);
    hdlc_tx_flags(source.hdlc, 40);
    fsk_tx_state_t* fsk = fsk_tx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], spandsp_source::bit, &source);
    // spandsp's default power is well above our carrier threshold.
    std::vector<int16_t> samples(8000 * 3);
    fsk_tx(fsk, samples.data(), int(samples.size()));
    fsk_tx_free(fsk);
    hdlc_tx_free(source.hdlc);

    v21_modem rx;
    rx.reset();
    std::vector<std::string> frames;
    for (int16_t s : samples) {
        rx.put_sample(s);
        if (rx.has_frame()) {
            const str f = rx.take_frame();
            EXPECT_TRUE(hdlc_fcs_good(f));
            frames.push_back(hex(f.left(f.length() - 2)));
        }
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"ff0340313233", "ff138000cef480"}));
}
