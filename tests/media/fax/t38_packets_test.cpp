// T.38 packets of the fax session: UDPTL datagrams with redundancy, the
// V.21 pace of frames, ordering by sequence number and bad datagrams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/random.h"
#include "fax_locked_fixture.h"
#include "media/fax/fax.h"
#include "media/fax/t30_frames.h"

namespace {

using t38_packets_test = fax_locked_test;

str bytes(std::initializer_list<int> list)
{
    str s;
    for (int b : list)
        s.append_char(char(b));
    return s;
}

// A datagram of sequence number s with the primary packet and the given
// secondaries (newest first).
str datagram(int s, const str& primary, const std::vector<str>& secondaries)
{
    str d = bytes({(s >> 8) & 0xFF, s & 0xFF, primary.length()});
    d.append(primary);
    d.append(bytes({0, int(secondaries.size())}));
    for (const str& p : secondaries) {
        d.append_char(char(p.length()));
        d.append(p);
    }
    return d;
}

// An IFP packet of V.21 HDLC data with one octet, field type HDLC data.
str hdlc_octet(int b)
{
    return bytes({0xC0, 0x01, 0x80, 0x00, 0x00, b});
}

TEST_F(t38_packets_test, datagrams_carry_the_three_previous_packets_newest_first)
{
    fax_session s;
    for (int i = 0; i < 5; i++) {
        s.send_indicator(i);
        const str d = s.tx_packet;
        EXPECT_EQ((d.at(0) << 8) | d.at(1), i);
        EXPECT_EQ(d.substr(2, 3), bytes({1, i * 2, 0}));
        const int n = d.at(5);
        EXPECT_EQ(n, i < 3 ? i : 3);
        for (int k = 0; k < n; k++)
            EXPECT_EQ(d.substr(6 + 2 * k, 2), bytes({1, (i - 1 - k) * 2})) << i << " " << k;
        EXPECT_EQ(d.length(), 6 + 2 * n);
    }
    s.send_page_chunk(str("\x01\x02\x03", 3), 0xF0);
    EXPECT_EQ(s.tx_packet.substr(2, 9), bytes({8, 0xC8, 0x01, 0xF0, 0x00, 0x02, 1, 2, 3}));
}

TEST_F(t38_packets_test, a_frame_goes_out_at_v21_pace_after_the_preamble)
{
    fax_session s;
    s.send_frame(t30_short_frame(t30_fcf::cfr));
    std::vector<str> sent;
    int done_at = 0;
    for (int tick = 1; tick <= 80 && !done_at; tick++) {
        const uint32_t before = s.tx_sequence;
        if (s.run_transmitter())
            done_at = tick;
        if (s.tx_sequence != before)
            sent.push_back(s.tx_packet.substr(3, s.tx_packet.at(2)));
        if (tick == 11) {
            EXPECT_EQ(s.tx_packet.substr(2, 2), bytes({1, 6}));  // the V.21 preamble
        }
    }
    EXPECT_EQ(done_at, 67);
    EXPECT_TRUE(s.tx_packet.is_empty());
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1], hdlc_octet(0xFF));
    EXPECT_EQ(sent[2], hdlc_octet(0xC8));
    EXPECT_EQ(sent[3], hdlc_octet(0x21));
    EXPECT_EQ(sent[4], bytes({0xC0, 0x01, 0x40}));  // frame end, last frame
}

TEST_F(t38_packets_test, gaps_are_filled_from_the_secondaries)
{
    fax_session s;
    s.rx_expected = 3;
    // Sequence 5 with secondaries 4, 3, 2: octets FF, C8 and 21 of a CFR
    // arrive as 3, 4, 5 and the frame end is packet 6.
    s.receive_datagram(datagram(5, hdlc_octet(0x21), {hdlc_octet(0xC8), hdlc_octet(0xFF), hdlc_octet(0x00)}));
    EXPECT_EQ(s.rx_expected, 6);
    EXPECT_EQ(s.hdlc_buffer, bytes({0xFF, 0xC8, 0x21}));

    // 8 while 6 is expected, with only 7 behind it: packet 6 is lost for
    // good, so the reception goes on with 7 and 8.
    s.receive_datagram(datagram(8, bytes({0}), {bytes({0})}));
    EXPECT_EQ(s.rx_expected, 9);
    EXPECT_TRUE(log_has("Port 1024: Received packet with wrong sequence number (8 != 6)"));
    EXPECT_TRUE(log_has("Port 1024: T.38 packets 6 to 6 lost, continuing with 7"));
    // Late and repeated datagrams change nothing.
    s.receive_datagram(datagram(6, bytes({0}), {bytes({0})}));
    s.receive_datagram(datagram(8, bytes({0}), {}));
    EXPECT_EQ(s.rx_expected, 9);

    // Wrap-around after 65535.
    fax_session w;
    w.rx_expected = 65535;
    w.receive_datagram(datagram(0, bytes({0}), {bytes({0})}));
    EXPECT_EQ(w.rx_expected, 1);
}

TEST_F(t38_packets_test, a_frame_that_lost_packets_is_dropped_and_the_next_one_taken)
{
    fax_session s;
    s.t30_state = fax_receive_dcs;
    // A DCS (FF C8 C1 + three octets) whose fourth octet, packet 3, is lost
    // with no redundancy behind the later datagrams.
    const str dcs = t30_dcs_frame();
    ASSERT_GE(dcs.length(), 6);
    int sequence = 0;
    for (int i = 0; i < dcs.length(); i++, sequence++)
        if (i != 3)
            s.receive_datagram(datagram(sequence, hdlc_octet(dcs.at(i)), {}));
    s.receive_datagram(datagram(sequence++, bytes({0xC0, 0x01, 0x40}), {}));
    EXPECT_TRUE(log_has("Port 1024: T.38 packets 3 to 3 lost, continuing with 4"));
    EXPECT_TRUE(log_has("Port 1024: HDLC frame with lost T.38 packets dropped"));
    EXPECT_EQ(s.t30_state, fax_receive_dcs);
    EXPECT_TRUE(s.hdlc_buffer.is_empty());
    // The remote repeats the frame: it is taken whole.
    for (int i = 0; i < dcs.length(); i++, sequence++)
        s.receive_datagram(datagram(sequence, hdlc_octet(dcs.at(i)), {}));
    s.receive_datagram(datagram(sequence++, bytes({0xC0, 0x01, 0x40}), {}));
    EXPECT_EQ(s.t30_state, fax_receive_training);
    EXPECT_EQ(s.rx_expected, sequence);
}

TEST_F(t38_packets_test, numbering_that_starts_again_is_followed_after_a_pause)
{
    static time_ns test_now;
    fax_clock = [] { return test_now; };
    test_now = time_ns(100'000'000'000);
    fax_session s;
    // A first datagram with a high number is taken as the start.
    s.receive_datagram(datagram(40000, bytes({0}), {}));
    EXPECT_EQ(s.rx_expected, 40001);
    // The remote starts again at 10000, behind what was taken: ignored
    // while the packets in sequence are recent...
    test_now += fax_session::rx_resync_ns - 1;
    s.receive_datagram(datagram(10000, bytes({0}), {}));
    EXPECT_EQ(s.rx_expected, 40001);
    // ...and followed once nothing came in sequence for the pause; a
    // repeat of the last datagram never is.
    test_now += 2;
    s.receive_datagram(datagram(40000, bytes({0}), {}));
    EXPECT_EQ(s.rx_expected, 40001);
    s.receive_datagram(datagram(10001, bytes({0}), {bytes({0})}));
    EXPECT_EQ(s.rx_expected, 10002);
    EXPECT_TRUE(log_has("Port 1024: No T.38 packet in sequence since 40001, continuing with 10000"));
    fax_clock = time_ns::now;
}

TEST_F(t38_packets_test, fields_are_delivered_in_their_order)
{
    // HDLC data with data, then FCS OK without: the data, then a frame end.
    fax_session a;
    a.receive_ifp(0, bytes({0xC0, 0x02, 0x80, 0x00, 0x02, 0xFF, 0xC8, 0x21, 0x20}));
    EXPECT_TRUE(a.hdlc_buffer.is_empty());  // the CFR was acted on
    EXPECT_TRUE(log_has("Port 1024: HDLC ffc821"));
    // The other order: a frame end of nothing, then data that waits.
    fax_session b;
    b.receive_ifp(0, bytes({0xC0, 0x02, 0x20, 0x80, 0x00, 0x02, 0xFF, 0xC8, 0x21}));
    EXPECT_EQ(b.hdlc_buffer, bytes({0xFF, 0xC8, 0x21}));
}

TEST_F(t38_packets_test, rtp_early_in_a_fax_is_not_t38)
{
    fax_session s;
    str rtp(char(0), 200);
    rtp.set_at(0, 0x80);
    EXPECT_FALSE(s.receive_datagram(rtp));
    s.rx_expected = 40000;
    EXPECT_TRUE(s.receive_datagram(rtp));
}

TEST_F(t38_packets_test, bad_datagrams_are_refused_or_read_within_bounds)
{
    fax_session s;
    // More than seven secondaries: dropped whole.
    str many = datagram(0, bytes({0}), {});
    many.set_at(5, 8);
    EXPECT_TRUE(s.receive_datagram(many));
    EXPECT_EQ(s.rx_expected, 0);
    // Too short for a header.
    EXPECT_TRUE(s.receive_datagram(bytes({0, 0, 1})));
    EXPECT_EQ(s.rx_expected, 0);
    EXPECT_TRUE(log_has("Port 1024: T.38 datagram of 3 octets dropped"));
    // Lengths that run past the end and field counts beyond the packet.
    s.receive_datagram(bytes({0, 0, 200, 0xC0, 0x09, 0x80, 0xFF, 0xFF}));
    s.receive_datagram(bytes({0, 1, 3, 0xC0, 0xFF, 0xF0, 0, 7, 250, 9}));
    // Random datagrams: no crash, no read past a buffer (the sanitised
    // builds check the reads).
    std::vector<unsigned char> noise(300);
    for (int i = 0; i < 2000; i++) {
        random_fill(noise.data(), noise.size());
        // At most the 298 bytes after the two that chose the length.
        const int length = noise[0] + noise[1] % 44;
        s.receive_datagram(str(noise.data() + 2, length));
        s.receive_ifp(s.rx_expected, str(noise.data() + 2, length));
    }
    // HDLC data that never ends is not collected without bound.
    fax_session h;
    for (int i = 0; i < 100; i++)
        h.receive_hdlc(str(noise.data(), 100), false);
    EXPECT_LE(h.hdlc_buffer.length(), fax_session::max_hdlc_octets);
    EXPECT_TRUE(log_has("Port 1024: HDLC frame longer than 2048 octets dropped"));
}

}  // namespace
