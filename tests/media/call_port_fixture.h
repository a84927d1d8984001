#pragma once
// What the call port tests share: the server half's settings at their
// built-in defaults, the log captured, the events drained and every port
// free at the start and end of each test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str.h"
#include "core/tlv_message.h"
#include "support/log_capture.h"

class call_port_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Releases every port, empties the map and rewinds the cursor.
void free_every_port();
// The events posted since the last call, oldest first, and empties the
// queue.
std::vector<str> take_events();
// The value of the first element of that tag of an event's value ("" when
// none); the event's own tag and value come from its outer element.
str tlv_element(const str& value, int tag);
bool decode_event(const str& event, int& tag, str& value);
std::string text_of(const str& s);
// A deterministic random source: bytes counting up from a start, so two
// draws always differ.
void use_counting_random(unsigned char start);
