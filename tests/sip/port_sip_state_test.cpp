// The SIP layer's memory of a port's leg: made when first used, gone with
// the leg when the port is cleared, so the next leg starts from nothing.
#include <string>

#include <gtest/gtest.h>

#include "port_fixture.h"
#include "sip/port_sip_state.h"

namespace {

class port_sip_state_test : public port_test {};

std::string wire_text(const sip_message& message)
{
    const sip_message sent = wire_copy(message);
    return std::string(sent.text.data(), size_t(sent.text.length()));
}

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
    EXPECT_TRUE(state.last_invite_sent->method.is_empty());

    // Kept again in place, then let go of.
    bye.cseq = 5;
    keep_request(state.last_request_sent, bye);
    EXPECT_EQ(state.last_request_sent->cseq, 5u);
    reset_message(state.last_request_sent);
    EXPECT_TRUE(state.last_request_sent->method.is_empty());
    EXPECT_EQ(state.last_request_sent->cseq, 0u);
}

TEST_F(port_sip_state_test, a_kept_request_answers_as_the_request_itself_and_drops_the_rest)
{
    const str text(
        "INVITE sip:201@192.0.2.200 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK-a1\r\n"
        "Via: SIP/2.0/UDP 192.0.2.11:5070;branch=z9hG4bK-b2\r\n"
        "Record-Route: <sip:192.0.2.11;lr>\r\n"
        "From: \"Alice\" <sip:101@192.0.2.10>;tag=f1\r\n"
        "To: <sip:201@192.0.2.200>\r\n"
        "Call-ID: kept-1@192.0.2.10\r\n"
        "CSeq: 7 INVITE\r\n"
        "Contact: <sip:101@192.0.2.10:5060>\r\n"
        "Route: <sip:192.0.2.200;lr>\r\n"
        "Max-Forwards: 69\r\n"
        "Subject: kept\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: 4\r\n"
        "\r\n"
        "v=0\n");
    sip_message request(text);
    request.remote = ip_address(str("\xc0\x00\x02\x0a", 4), 5060);
    request.connection = str("udp:3");
    request.port = 12;
    request.domain = 4;
    ASSERT_TRUE(request.malformed.is_empty());

    // Kept afresh and kept again over an earlier one: the same either way.
    port_sip_state state;
    keep_request(state.last_invite_received, request);
    sip_message other(text);
    other.trunk_name = str("old");
    keep_request(state.last_request_received, other);
    keep_request(state.last_request_received, request);
    for (const kept_message* kept : {&state.last_invite_received, &state.last_request_received}) {
        // Only the core of the message is kept: the text, headers, bodies,
        // Request-URI, Contact and Route lists, addresses and sending
        // presets have no place in it.
        const sip_message_core& k = **kept;
        // A response made from it goes out byte for byte as one made from the
        // request.
        EXPECT_EQ(wire_text(sip_message::make_response(180, str("Ringing"), k)),
                  wire_text(sip_message::make_response(180, str("Ringing"), request)));
        EXPECT_TRUE(k.method == "INVITE");
        EXPECT_EQ(k.cseq, 7u);
        EXPECT_TRUE(k.from.get_tag() == "f1");
        EXPECT_EQ(k.max_forwards, 69);
        EXPECT_EQ(k.via.size(), 2u);
        EXPECT_EQ(k.record_route.size(), 1u);
        EXPECT_TRUE(k.connection == "udp:3");
        EXPECT_EQ(k.port, 12);
        EXPECT_EQ(k.domain, 4);
    }
}
