#pragma once
// What the transaction tests share: the server half's lock held, the log
// captured, empty transaction and CSeq tables, both address families on,
// and the events the send path posts (event 58, event 67) taken off the
// event queue and decoded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "core/ip_address.h"
#include "sip/message.h"
#include "sip/pending_packet.h"
#include "support/std_text.h"

struct posted_packet {
    int tag = 0;          // 58 or 67
    int call_port = -1;
    int domain = 0;
    int media_port = 0;
    str connection;
    ip_address destination;
    str transport;
    str pieces;           // element 73 as posted
    str text;             // the packet assembled with a fixed local address
    str cseq_method;
    str target_host;
    bool trusted = false;
    str trunk;
    str name, number, call_id;
    int seconds = 0;      // event 67
};

class transaction_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The events posted since the last call, oldest first.
    std::vector<posted_packet> take_posted();
    // The record of the Call-ID (the n-th linked), null when absent.
    static pending_packet_ptr record_of(const str& call_id, int n = 0);
    // Runs the timer's work now, as the SIP timer thread would when it fell
    // due; the timer is disarmed first.
    static void fire(timeout& t);
    bool locked = false;
};

// A request as the call ports build one: From with tag, To, Call-ID, the
// request URI.
sip_message outgoing_request(const char* method, const char* uri, const char* call_id = "call-1@pbx");
// A received message parsed from its text, with its source.
sip_message received(const std::string& text, const ip_address& source);
ip_address ipv4(const char* text, int port);
// Takes the call port into use under the Call-ID (empty: in use without
// one), and frees every port: the only places that know how the call
// ports record their use.
void take_port(int index, const char* call_id);
void free_ports();
// Empties the resolver's cache and pending requests.
void reset_resolver();
// Puts an answer into the DNS cache for 300 s ("" for no records).
void cache_answer(const char* name, int type, const char* value);
// Header value of the packet text ("" when absent).
std::string header_of(const str& text, const char* name);
std::string start_line_of(const str& text);
