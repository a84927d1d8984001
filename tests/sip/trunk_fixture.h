#pragma once
// What the trunk registration and keep-alive tests share: a registering
// trunk record, answers to its last request, and the events the server half
// posted (trunk status 80, send packet 58) taken off the event queue.
#include <string>
#include <vector>

#include "core/str.h"
#include "core/ip_address.h"
#include "sip/message.h"

struct srv_trunk;

// Trunk "7" ("carrier", domain 3) registering account 4930 at
// 192.0.2.10:5070, fraction 128 and minimum 10.
srv_trunk& make_trunk(const char* type = "register");

// A final answer to the trunk's last request (its CSeq number unless given)
// from the registrar's address.
sip_message trunk_answer(const srv_trunk& trunk, int status, const char* reason, const std::string& headers,
                         const ip_address& source, int cseq = -1);

struct trunk_event {
    int tag = 0;
    // Event 80.
    str key, status, minor, metrics;
    std::vector<str> addresses;
    // Event 58.
    bool has_call_port = false;
    int domain = 0;
    str connection;
    ip_address destination;
    str pieces;
};

// Every event posted since the last call, oldest first (others dropped).
std::vector<trunk_event> take_trunk_events();
