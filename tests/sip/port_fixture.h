#pragma once
// What the tests of a call port's INVITE and offer/answer share: ports set
// up as the server half sets them up, built messages written out and
// parsed back as the peer would read them.
#include <string>
#include <vector>

#include "core/str.h"
#include "media/call_port.h"
#include "sip/message.h"
#include "transaction_fixture.h"

class port_test : public transaction_test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A port set up for the Call-ID, with both parties; incoming ports hold
    // a received INVITE from 192.0.2.10 with the SDP body (none when empty).
    call_port& outgoing_port(int index);
    call_port& incoming_port(int index, const std::string& sdp);
    // Every SIP packet posted since the last call, parsed back.
    std::vector<sip_message> take_sent();
    std::vector<int> used;
};

// The message as it goes on the wire (local address 192.0.2.200, media
// port 40000), parsed back.
sip_message wire_copy(sip_message message, const char* transport = "udp");
// The names of the headers the parser kept in order (the typed ones left
// out).
std::vector<std::string> header_names(const sip_message& message);
std::string header_value(const sip_message& message, const char* name);
// The first SDP record of the message's bodies, empty when none.
sdp_record first_sdp(const sip_message& message);
// "v=0 ... m=audio <port> <profile> <formats>" with the extra lines, CRLF.
std::string sdp_text(const std::string& address, int port, const std::string& profile,
                     const std::string& formats, const std::vector<std::string>& lines);
