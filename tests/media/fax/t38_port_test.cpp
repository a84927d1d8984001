// The fax session on its call port: T.38 datagrams reach it through the
// port's receive path, the first datagram's source becomes the T.38
// destination, the send step takes its datagrams, and a description that
// moves the remote's T.38 end restarts the procedure.
#include <gtest/gtest.h>

#include "fax_locked_fixture.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/fax/fax_start.h"
#include "media/port_media.h"
#include "media/port_receive.h"
#include "media/sdp.h"

namespace {

class t38_port_test : public fax_locked_test {
protected:
    call_port& fax_port(int index, const char* call_id)
    {
        call_port& p = *get_call_port(index);
        p.index = index;
        setup_call_port(p, str(call_id));
        call_port_map.emplace(str(call_id), index);
        p.fax.set_port(index);
        p.fax.set_identity_and_file(str("PBX Fax"), str("in.pdf"));
        p.fax.started = true;
        return p;
    }
};

TEST_F(t38_port_test, the_first_datagram_sets_the_destination_and_the_send_step_ticks)
{
    call_port& p = fax_port(33, "t38-port@h");
    const ip_address remote(str("\x7f\x00\x00\x01", 4), 40010);
    const str indicator("\x00\x00\x01\x00\x00\x00", 6);  // sequence 0, no signal
    on_t38(p, indicator, remote, time_ns(5'000'000'000));
    EXPECT_EQ(p.t38_destination, remote);
    EXPECT_EQ(p.last_rtp_time, time_ns(5'000'000'000));
    EXPECT_EQ(p.fax.rx_expected, 1);
    EXPECT_TRUE(log_has("Port 33: Receiving T.38 from 127.0.0.1:40010"));

    // RTP early in the fax is no T.38: nothing moves.
    str rtp(char(0), 172);
    rtp.set_at(0, 0x80);
    on_t38(p, rtp, ip_address(str("\x7f\x00\x00\x02", 4), 40012), time_ns(6'000'000'000));
    EXPECT_EQ(p.t38_destination, remote);
    EXPECT_EQ(p.fax.rx_expected, 1);

    // The send step: nothing for 20 ticks, then the no-signal indicator.
    for (int i = 0; i < 20; i++)
        EXPECT_TRUE(fax_next_datagram(p).is_empty()) << i;
    EXPECT_EQ(fax_next_datagram(p), indicator);
}

TEST_F(t38_port_test, a_moved_t38_end_restarts_the_procedure)
{
    call_port& p = fax_port(34, "t38-move@h");
    const str offer("v=0\r\no=r 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=image 40020 udptl t38\r\na=T38FaxVersion:0\r\n");
    ASSERT_TRUE(set_t38_destination(p, sdp_record(offer)));
    p.fax.t30_state = fax_receive_fax;
    // The same end again: the procedure goes on.
    ASSERT_TRUE(set_t38_destination(p, sdp_record(offer)));
    EXPECT_EQ(p.fax.t30_state, fax_receive_fax);
    // Another port: back to idle, pages and document kept.
    const str moved("v=0\r\no=r 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=image 40022 udptl t38\r\nc=IN IP4 127.0.0.3\r\n");
    ASSERT_TRUE(set_t38_destination(p, sdp_record(moved)));
    EXPECT_EQ(p.fax.t30_state, fax_idle);
    // The medium's own c= line wins over the session's.
    EXPECT_EQ(p.t38_destination, ip_address(str("\x7f\x00\x00\x03", 4), 40022));
    EXPECT_TRUE(log_has("Port 34: Going from receive_fax to idle"));
}

}  // namespace
