#pragma once
// The server half's transaction layer as the inbound dispatch sees it:
// sending a message and recognising a repetition.
//
// Placeholder until the transaction layer exists (SEAMS.md): nothing is
// sent (the last 64 messages are kept for tests) and no message is a
// repetition.
#include <cstdint>
#include <vector>

#include "sip/message.h"

void send_packet(const sip_message& message);
bool message_repetition(const sip_message& message, const str& transport_name);

std::vector<sip_message> sent_sip_messages();
void clear_sent_sip_messages();
