// The SIP layer's memory of a port's leg: made when first used, gone with
// the leg when the port is cleared, so the next leg starts from nothing.
#include <gtest/gtest.h>

#include "port_fixture.h"
#include "sip/port_sip_state.h"

namespace {

class port_sip_state_test : public port_test {};

}  // namespace

TEST_F(port_sip_state_test, a_leg_keeps_its_requests_until_the_port_is_cleared)
{
    call_port& port = incoming_port(7, "");
    const call_port& read_only = port;
    ASSERT_NE(port.sip_state, nullptr);  // the fixture keeps the received INVITE
    EXPECT_TRUE(sip_state(read_only).last_invite_received->method == "INVITE");
    sip_state(port).last_request_sent.made().method = str("BYE");
    sip_state(port).check_queue.emplace_back();
    sip_state(port).remote_transport = sip_transport(2);

    port.clear();
    EXPECT_EQ(port.sip_state, nullptr);
    // Read without one: the empty state, and none is made.
    EXPECT_TRUE(sip_state(read_only).last_invite_received->method.is_empty());
    EXPECT_TRUE(sip_state(read_only).check_queue.empty());
    EXPECT_FALSE(sip_state(read_only).remote_transport.is_set());
    EXPECT_EQ(port.sip_state, nullptr);
    // The port's next use makes a new, empty one.
    EXPECT_TRUE(sip_state(port).last_request_sent->method.is_empty());
    EXPECT_NE(port.sip_state, nullptr);
}

TEST_F(port_sip_state_test, a_kind_never_kept_reads_empty_until_one_is_kept)
{
    port_sip_state state;
    // Nothing kept: every kind reads as an empty message.
    for (const kept_message* kept : {&state.last_invite_sent, &state.last_request_sent, &state.last_invite_received,
                                     &state.last_request_received})
        EXPECT_TRUE((*kept)->method.is_empty());

    sip_message bye;
    bye.is_request = true;
    bye.method = str("BYE");
    bye.cseq = 4;
    bye.text = str("BYE sip:a@192.0.2.1 SIP/2.0\r\n\r\n");
    keep_request(state.last_request_sent, bye);
    EXPECT_TRUE(state.last_request_sent->method == "BYE");
    EXPECT_EQ(state.last_request_sent->cseq, 4u);
    EXPECT_TRUE(state.last_request_sent->text.is_empty());  // the text is not kept
    EXPECT_TRUE(state.last_invite_sent->method.is_empty());

    // Kept again in place, then let go of.
    bye.cseq = 5;
    keep_request(state.last_request_sent, bye);
    EXPECT_EQ(state.last_request_sent->cseq, 5u);
    reset_message(state.last_request_sent);
    EXPECT_TRUE(state.last_request_sent->method.is_empty());
    EXPECT_EQ(state.last_request_sent->cseq, 0u);
}
