// Placeholder; see transaction.h and SEAMS.md.
#include "sip/transaction.h"

#include <deque>

namespace {
std::deque<sip_message>& kept()
{
    static std::deque<sip_message> messages;
    return messages;
}
}  // namespace

void send_packet(const sip_message& message)
{
    kept().push_back(message);
    if (kept().size() > 64)
        kept().pop_front();
}

bool message_repetition(const sip_message&, const str&)
{
    return false;
}

std::vector<sip_message> sent_sip_messages()
{
    return std::vector<sip_message>(kept().begin(), kept().end());
}

void clear_sent_sip_messages()
{
    kept().clear();
}
