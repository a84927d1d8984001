#pragma once
// What the tests of a call port's dialog share: the transaction fixture
// (lock held, log captured, posted packets decoded) with every setting at
// its built-in default, and ports taken afresh for a leg.
#include <string>
#include <vector>

#include "media/call_port.h"
#include "transaction_fixture.h"

class port_dialog_test : public transaction_test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The port cleared, taken for the Call-ID and set up for a new leg,
    // with From (our tag "ours") and To (no tag) of an outgoing call.
    call_port& fresh_port(int index, const char* call_id);
    // The posted SIP packets (event 58) since the last call, parsed back
    // from the assembled text as a peer would read them.
    std::vector<sip_message> take_sent();
};

// A response to the port's INVITE as the peer would send it.
sip_message peer_response(const call_port& port, int status, const std::string& to_tag,
                          const std::string& extra_headers);
